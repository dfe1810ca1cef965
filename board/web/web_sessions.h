// Browsers' log-ins: a random token in an HttpOnly, SameSite=Strict cookie (Secure over HTTPS)
// names a session, which holds its caller and the token every changing form must carry.  Kept in
// the host's memory only: a restart logs everybody out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace board::web {

struct WebSession {
  std::string caller;
  std::string password_hash;  // the hash he logged in with: a new password ends the session
  std::string csrf;
  int64_t last_used_ms = 0;
};

class Sessions {
 public:
  explicit Sessions(int64_t lifetime_ms) : lifetime_ms_(lifetime_ms) {}
  static constexpr const char* kCookie = "zelvic_session";
  static constexpr size_t kMost = 4096;  // the oldest go first beyond this

  // A new session for `caller`: its token.
  std::string open(const std::string& caller, const std::string& password_hash, int64_t now);
  // The session of `token`, used now; nullptr when there is none (or it ran out).
  WebSession* find(const std::string& token, int64_t now);
  void close(const std::string& token) { sessions_.erase(token); }
  static std::string cookie(const std::string& token, bool secure, bool clear = false);

 private:
  void forget_old(int64_t now);
  int64_t lifetime_ms_;
  std::map<std::string, WebSession> sessions_;
};

// A random token of 32 bytes, as hex.
std::string random_token();
// Whether two tokens are equal, in time that does not depend on where they differ.
bool same_token(const std::string& a, const std::string& b);

}  // namespace board::web
