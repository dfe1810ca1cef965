/*
 * Keeps browser sessions in a map keyed by token and ends them by idle time. open() and find()
 * drop expired entries first, and find() renews the one it returns. Its pointer is good only until
 * that entry is erased.
 */
#include "board/web/web_sessions.h"

#include <algorithm>
#include <sodium.h>

namespace board::web {

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool same_token(const std::string& a, const std::string& b) {
  // Two empty tokens do not match, so a missing token cannot pass for another missing one.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Sessions::open(const std::string& caller, const std::string& password_hash, int64_t now) {
  forget_old(now);
  // Expired sessions are gone by now, so a live one is pushed out only when 4096 remain.
  if (sessions_.size() >= kMost) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used_ms < b.second.last_used_ms;
    });
    sessions_.erase(oldest);
  }
  std::string token = random_token();
  sessions_[token] = WebSession{caller, password_hash, random_token(), now};
  return token;
}

WebSession* Sessions::find(const std::string& token, int64_t now) {
  forget_old(now);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  it->second.last_used_ms = now;
  return &it->second;
}

void Sessions::forget_old(int64_t now) {
  std::erase_if(sessions_, [&](const auto& s) { return now - s.second.last_used_ms > lifetime_ms_; });
}

std::string Sessions::cookie(const std::string& token, bool secure, bool clear) {
  std::string c = std::string(kCookie) + "=" + (clear ? std::string() : token) + "; Path=/; HttpOnly; SameSite=Strict";
  if (secure) c += "; Secure";
  if (clear) c += "; Max-Age=0";
  return c;
}

}  // namespace board::web
