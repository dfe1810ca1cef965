/*
 * Works out the limits of a packet and carries them in three written forms: board switches, the
 * caller's keyword lines and a phrase for people. Two tables tie the written names to members, and
 * reading and writing both walk them. In a LimitSet 0 means no limit, whereas an empty optional in
 * CallerLimits means that the caller chose nothing and the board's default holds.
 */
#include "util/packet_limits.h"

#include <algorithm>
#include <charconv>
#include <strings.h>
#include <system_error>

#include "util/text_file.h"

namespace util {
namespace {

constexpr uint32_t kMostLimit = 999999999;  // nine digits: more than any packet holds

// Under a ceiling, a value of 0 asks for no limit and so becomes the ceiling itself, which a plain
// minimum would get wrong: with a ceiling of 500, 0 gives 500, 200 stays 200 and 900 gives 500.
uint32_t capped(uint32_t value, uint32_t ceiling) {
  if (ceiling == 0) return value;
  return value == 0 ? ceiling : std::min(value, ceiling);
}

std::optional<uint32_t> read_number(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes no sign or leading blank here and reports overflow; the end test refuses
  // trailing characters, so "-5" and "12x" both give nothing.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > kMostLimit) return std::nullopt;
  return v;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

struct Switch {
  const char* name;
  uint32_t LimitSet::*field;
  bool ceiling;
};
constexpr Switch kSwitches[] = {
    {"/maxnumber=", &LimitSet::number, false}, {"/maxpacket=", &LimitSet::packet, false},
    {"/maxsize=", &LimitSet::size_kb, false},  {"/ceilnumber=", &LimitSet::number, true},
    {"/ceilpacket=", &LimitSet::packet, true}, {"/ceilsize=", &LimitSet::size_kb, true},
};

struct Keyword {
  const char* word;
  std::optional<uint32_t> CallerLimits::*field;
};
constexpr Keyword kKeywords[] = {
    {"MAXNUMBER", &CallerLimits::number}, {"MAXPACKET", &CallerLimits::packet}, {"MAXSIZE", &CallerLimits::size_kb}};

}  // namespace

LimitSet effective_limits(const BoardLimits& board, const CallerLimits& caller) {
  LimitSet e;
  // value_or falls back only on an empty optional: a caller's own 0 replaces a default of 100 and
  // then meets the ceiling.
  e.number = capped(caller.number.value_or(board.defaults.number), board.ceilings.number);
  e.packet = capped(caller.packet.value_or(board.defaults.packet), board.ceilings.packet);
  e.size_kb = capped(caller.size_kb.value_or(board.defaults.size_kb), board.ceilings.size_kb);
  return e;
}

std::vector<std::string> limit_switches(const BoardLimits& limits) {
  std::vector<std::string> out;
  for (const Switch& s : kSwitches) {
    const uint32_t v = (s.ceiling ? limits.ceilings : limits.defaults).*s.field;
    if (v != 0) out.push_back(std::string(s.name) + std::to_string(v));
  }
  if (limits.keep_newest) out.push_back("/keep=newest");
  return out;
}

bool read_limit_switch(std::string_view arg, BoardLimits& limits) {
  if (strncasecmp(std::string(arg).c_str(), "/keep=", 6) == 0) {
    const std::string v(arg.substr(6));
    if (strcasecmp(v.c_str(), "newest") == 0) limits.keep_newest = true;
    else if (strcasecmp(v.c_str(), "oldest") == 0) limits.keep_newest = false;
    else return false;
    return true;
  }
  for (const Switch& s : kSwitches) {
    if (!starts_with_nocase(arg, s.name)) continue;
    auto v = read_number(arg.substr(std::string_view(s.name).size()));
    // A known switch with an unreadable value leaves `limits` unchanged, and
    // read_door_command_line then passes the word over.
    if (!v) return false;
    LimitSet& set = s.ceiling ? limits.ceilings : limits.defaults;
    set.*s.field = *v;
    return true;
  }
  return false;
}

// Lines without a blank, unknown words and unreadable values are skipped, so a bad line costs only
// itself; of a keyword given twice, the last readable value stays.
CallerLimits parse_caller_limits(std::string_view text) {
  CallerLimits limits;
  TextReader reader{std::string(text)};
  std::string line;
  while (reader.read_line(line, 80)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string word = line.substr(0, blank);
    std::string_view rest = std::string_view(line).substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    for (const Keyword& k : kKeywords)
      if (strcasecmp(word.c_str(), k.word) == 0)
        if (auto v = read_number(rest)) limits.*k.field = *v;
  }
  return limits;
}

std::string caller_limits_text(const CallerLimits& limits) {
  std::string out;
  for (const Keyword& k : kKeywords)
    if (const auto& v = limits.*k.field) out += std::string(k.word) + " " + std::to_string(*v) + "\n";
  return out;
}

std::optional<CallerLimits> read_caller_limits(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file means no choices. When the check itself fails, the open below decides, and its
  // failure gives nullopt, so an unreadable file is not taken for one without limits.
  if (!std::filesystem::exists(path, ec) && !ec) return CallerLimits{};
  auto reader = TextReader::open(path);
  if (!reader) return std::nullopt;
  std::string text, line;
  while (reader->read_line(line, 80)) text += line + "\n";
  return parse_caller_limits(text);
}

bool write_caller_limits(const std::filesystem::path& path, const CallerLimits& limits) {
  std::error_code ec;
  if (!limits.any()) {
    std::filesystem::remove(path, ec);
    return !ec;
  }
  // The text is written beside the target and renamed over it, so a failed write leaves the old
  // limits in place.
  std::filesystem::path fresh = path;
  fresh += ".new";
  if (!write_text_file(fresh, caller_limits_text(limits))) {
    std::filesystem::remove(fresh, ec);
    return false;
  }
  std::filesystem::rename(fresh, path, ec);
  if (!ec) return true;
  std::filesystem::remove(fresh, ec);
  return false;
}

std::string describe_limits(const LimitSet& limits) {
  std::string out;
  // Zero members are left out: 100, 0 and 500 give "100 messages per conference, 500 KB per
  // packet".
  auto add = [&](uint32_t v, const char* what) {
    if (v == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(v) + what;
  };
  add(limits.number, " messages per conference");
  add(limits.packet, " messages per packet");
  add(limits.size_kb, " KB per packet");
  return out.empty() ? "no limits" : out;
}

}  // namespace util
