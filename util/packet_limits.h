// How much one packet may carry: messages per conference, messages per packet and packed
// kilobytes.  The board sets defaults and ceilings (the host hands them to the door as switches);
// each caller may set limits of his own within the ceilings, kept in a small text file of his in
// the door's pointer folder, which the door and the host's command line both read and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// One set of the three limits; 0 is no limit.
struct LimitSet {
  uint32_t number = 0;   // messages per conference
  uint32_t packet = 0;   // messages per packet
  uint32_t size_kb = 0;  // packed kilobytes per packet
  bool any() const { return number != 0 || packet != 0 || size_kb != 0; }
  bool operator==(const LimitSet&) const = default;
};

// The board's limits: what a caller gets who set none, how far a caller may go, and what a cut
// keeps: the oldest unread (the rest comes next time) or the newest (the older rest is skipped).
struct BoardLimits {
  LimitSet defaults;
  LimitSet ceilings;
  bool keep_newest = false;
  bool any() const { return defaults.any() || ceilings.any() || keep_newest; }
};

// A caller's own limits; an unset one is the board's default.  0 is "no limit of my own" (the
// ceiling, if the board has one).
struct CallerLimits {
  std::optional<uint32_t> number, packet, size_kb;
  bool any() const { return number || packet || size_kb; }
};

// What is in force for a caller: his own limit or the board's default, never above the ceiling.
LimitSet effective_limits(const BoardLimits& board, const CallerLimits& caller);

// The switches that carry the board's limits to the door ("/maxnumber=500", "/keep=newest",
// "/ceilpacket=3000", ...): none for a board without limits.
std::vector<std::string> limit_switches(const BoardLimits& limits);
// Takes one switch of limit_switches into `limits`; false when `arg` is no such switch (or its
// number does not read).
bool read_limit_switch(std::string_view arg, BoardLimits& limits);

// The caller's limits file: one line per limit set, "MAXNUMBER 500", "MAXPACKET 3000",
// "MAXSIZE 1024" (kilobytes).  Lines it does not know are passed over.
CallerLimits parse_caller_limits(std::string_view text);
std::string caller_limits_text(const CallerLimits& limits);
// The file's limits: none set when it does not exist; nullopt when it exists and cannot be read.
std::optional<CallerLimits> read_caller_limits(const std::filesystem::path& path);
// Writes the file whole (a new file renamed over the old one, so that a reader never sees half
// of it); removes it when no limit is set.  False when it could not be written.
bool write_caller_limits(const std::filesystem::path& path, const CallerLimits& limits);

// "500 messages per conference, 3000 messages per packet, 1024 KB per packet" (or "no limits").
std::string describe_limits(const LimitSet& limits);

}  // namespace util
