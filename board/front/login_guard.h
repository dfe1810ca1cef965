// Failed logins slow down the next ones.  Each caller address and each name has a count of
// failed logins; every failure doubles the wait before the next password from that address or
// for that name is checked, so a guesser gets a handful of tries an hour while other callers
// (other names from other addresses) log in at once.  The waits are timers of the logins they
// hold: nothing here sleeps.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace board {

class LoginGuard {
 public:
  // `base_ms`: the wait after the first failure; each further failure doubles it, up to
  // kMaxDoublings doublings.  A count is forgotten a day after its last failure.
  explicit LoginGuard(int64_t base_ms) : base_ms_(base_ms < 1 ? 1 : base_ms) {}

  static constexpr int kMaxDoublings = 12;           // the longest wait: 4096 times the base
  static constexpr int64_t kForgetMs = 24 * 3600 * 1000LL;

  // The wait after `failures` failed logins (0: none).
  int64_t wait_after(int failures) const;

  // When a password for `name` from `address` may be checked (not after `now`: at once).
  int64_t allowed_at(const std::string& address, const std::string& name, int64_t now) const;

  // A check starts now.  A name or address that has failed before is held until the next check
  // could come after one more failure, so logins that waited together are checked one by one.
  void checking(const std::string& address, const std::string& name, int64_t now);

  struct Failure {
    int address_failures = 0;
    int64_t address_wait = 0;  // from now
    int name_failures = 0;
    int64_t name_wait = 0;
  };
  Failure failed(const std::string& address, const std::string& name, int64_t now);
  // The name's count is cleared; the address keeps its count (a guesser with an account of his
  // own cannot wipe it by logging in between guesses).
  void succeeded(const std::string& name);

  size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    int64_t allowed_at = 0;
    int64_t last_failure = 0;
  };
  static std::string address_key(const std::string& address) { return "a " + address; }
  static std::string name_key(const std::string& name);
  void forget_old(int64_t now);

  int64_t base_ms_;
  std::map<std::string, Entry> entries_;
  int64_t last_pruned_ = 0;
};

}  // namespace board
