/*
 * Hashes and checks passwords through libsodium, which is set up on first use. The hash string
 * carries its own salt and cost settings, so checking needs only that string and the password.
 * When the library cannot start, hashing gives nullopt and checking gives false.
 */
#include "board/data/password.h"

#include <sodium.h>

namespace board {
namespace {

bool ready() {
  // The static runs sodium_init once, even with several threads; it answers 1 when set up already,
  // so anything from 0 up is success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  if (!ready()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
  if (!ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string& unknown_user_hash() {
  static const std::string hash = [] {
    if (!ready()) return std::string();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    std::string h = hash_password(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret)).value_or("");
    sodium_memzero(secret, sizeof secret);
    return h;
  }();
  return hash;
}

void wipe(std::string& secret) {
  // The bytes go before clear(), which sets the size to 0 and would leave nothing to overwrite.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace board
