// Callers' passwords: kept only as salted slow hashes (libsodium's password hashing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

// The hash to store for `password`; nullopt when the hashing failed (out of memory).
std::optional<std::string> hash_password(std::string_view password);
// Whether `password` is the one `hash` was made of.  An empty or malformed hash matches nothing.
bool verify_password(const std::string& hash, std::string_view password);
// The hash of a password nobody knows: a login for an unknown name is checked against it, so
// that it takes as long as one for a known name.
const std::string& unknown_user_hash();
// Wipes a buffer that held a password.
void wipe(std::string& secret);

}  // namespace board
