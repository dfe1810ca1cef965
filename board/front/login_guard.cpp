/*
 * Keeps one table of failure counts for both addresses and names, and works out from it when the
 * next password may be checked. A login asks for the allowed time, announces its check, then
 * reports failure or success; the later of the two entries' times holds it.
 */
#include "board/front/login_guard.h"

#include <algorithm>

namespace board {

int64_t LoginGuard::wait_after(int failures) const {
  if (failures <= 0) return 0;
  // With a base of 1000 ms the first failure gives 1000, the third 4000, and the thirteenth and
  // later 4096000.
  return base_ms_ << std::min(failures - 1, kMaxDoublings);
}

std::string LoginGuard::name_key(const std::string& name) {
  // The prefix keeps a name apart from an equal address; only ASCII letters are folded.
  std::string key = "n ";
  for (char c : name) key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return key;
}

int64_t LoginGuard::allowed_at(const std::string& address, const std::string& name, int64_t now) const {
  int64_t at = now;
  for (const std::string& key : {address_key(address), name_key(name)})
    if (auto it = entries_.find(key); it != entries_.end()) at = std::max(at, it->second.allowed_at);
  return at;
}

void LoginGuard::checking(const std::string& address, const std::string& name, int64_t now) {
  for (const std::string& key : {address_key(address), name_key(name)}) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures == 0) continue;
    it->second.allowed_at = std::max(it->second.allowed_at, now + wait_after(it->second.failures + 1));
  }
}

LoginGuard::Failure LoginGuard::failed(const std::string& address, const std::string& name, int64_t now) {
  forget_old(now);
  auto count = [&](const std::string& key, int& failures, int64_t& wait) {
    Entry& e = entries_[key];
    ++e.failures;
    e.last_failure = now;
    e.allowed_at = std::max(e.allowed_at, now + wait_after(e.failures));
    failures = e.failures;
    wait = e.allowed_at - now;
  };
  Failure f;
  count(address_key(address), f.address_failures, f.address_wait);
  count(name_key(name), f.name_failures, f.name_wait);
  return f;
}

void LoginGuard::succeeded(const std::string& name) { entries_.erase(name_key(name)); }

void LoginGuard::forget_old(int64_t now) {
  if (now - last_pruned_ < 60000 && entries_.size() < 100000) return;
  last_pruned_ = now;
  std::erase_if(entries_, [&](const auto& e) {
    // An entry whose wait still runs is kept, however old its last failure.
    return now - e.second.last_failure > kForgetMs && now >= e.second.allowed_at;
  });
}

}  // namespace board
