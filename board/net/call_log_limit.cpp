/*
 * Counts calls per address over an interval that opens with the address's first event, not on a
 * common clock. A call is either let through to the log or counted, the ends of counted calls are
 * tallied by reason, and collecting the due lines closes finished intervals. The earliest end is
 * remembered, so that asking before it costs one comparison.
 */
#include "board/net/call_log_limit.h"

#include <algorithm>

namespace board {

CallLogLimit::Count& CallLogLimit::count_for(const std::string& address, int64_t now, bool& others) {
  auto it = counts_.find(address);
  // An address that already has an entry keeps it when the table is full; only new ones share the
  // common count.
  others = it == counts_.end() && counts_.size() >= kAddresses;
  if (others) {
    if (!others_open_) {
      others_ = Count();
      others_.since = now;
      others_open_ = true;
      next_due_ = std::min(next_due_, now + kIntervalMs);
    }
    return others_;
  }
  if (it == counts_.end()) {
    it = counts_.emplace(address, Count()).first;
    it->second.since = now;
    next_due_ = std::min(next_due_, now + kIntervalMs);
  }
  return it->second;
}

bool CallLogLimit::call(const std::string& address, int64_t now) {
  bool others = false;
  Count& c = count_for(address, now, others);
  if (!others && c.logged < kCallsLogged) {
    ++c.logged;
    return true;
  }
  ++c.counted;
  return false;
}

void CallLogLimit::ended(const std::string& address, const std::string& why, int64_t now) {
  bool others = false;
  // The call's own interval may be over by now; this then opens a new one holding an end but no
  // counted call, which the summary words differently.
  ++count_for(address, now, others).ends[why];
}

std::string CallLogLimit::summary(const std::string& from, const Count& c, int64_t now) {
  // Rounded up and at least one: 0 ms gives 1 s, 60001 ms gives 61 s.
  std::string seconds = std::to_string(std::max<int64_t>(1, (now - c.since + 999) / 1000)) + " s";
  std::string ends;
  for (auto& [why, n] : c.ends) ends += (ends.empty() ? "" : ", ") + std::to_string(n) + " " + why;
  if (c.counted == 0)
    return "of the calls from " + from + " not logged one by one, in the last " + seconds + ": " + ends;
  std::string line = std::to_string(c.counted) + " more calls from " + from + " in the last " + seconds +
                     ", not logged one by one";
  return ends.empty() ? line : line + " (" + ends + ")";
}

std::vector<std::string> CallLogLimit::due(int64_t now, bool all) {
  std::vector<std::string> lines;
  if (!all && now < next_due_) return lines;
  // Worked out afresh below from the intervals that stay open; with none left it remains at the
  // maximum.
  next_due_ = std::numeric_limits<int64_t>::max();
  for (auto it = counts_.begin(); it != counts_.end();) {
    const Count& c = it->second;
    if (all || now >= c.since + kIntervalMs) {
      if (c.counted > 0 || !c.ends.empty()) lines.push_back(summary(it->first, c, now));
      it = counts_.erase(it);
    } else {
      next_due_ = std::min(next_due_, c.since + kIntervalMs);
      ++it;
    }
  }
  if (others_open_) {
    if (all || now >= others_.since + kIntervalMs) {
      if (others_.counted > 0 || !others_.ends.empty()) lines.push_back(summary("other addresses", others_, now));
      others_open_ = false;
    } else {
      next_due_ = std::min(next_due_, others_.since + kIntervalMs);
    }
  }
  return lines;
}

}  // namespace board
