/*
 * Keeps two small files for each caller, both named from the tag in his user record: one with the
 * packet limits he chose, one with lines of text the door has for him. Limits are read from disk
 * at each request and combined with the board's, so a change counts only once it has been stored.
 * The lines pile up in order until they are cleared by a separate call. A caller without a tag has
 * no files: reads then give nothing and writes of limits or lines fail with a message.
 */
#include "run/caller_limits.h"

#include <filesystem>
#include <system_error>

#include "run/high_pointers.h"
#include "host/console.h"
#include "host/records.h"
#include "run/door.h"
#include "util/text_file.h"

namespace run {
namespace {

constexpr size_t kReplyLine = 200;

std::string caller_file(host::DoorIo d, char letter) {
  const std::string tag = host::UserRecordView(d.host).file_tag();
  return tag.empty() ? std::string() : caller_file_name("qhigh", letter, tag);
}

}  // namespace

std::string caller_limits_file_name(host::DoorIo d) { return caller_file(d, 'l'); }
// 'a' for answers: 'r' is his record of posted replies (rep/posted_digest.h).
std::string door_replies_file_name(host::DoorIo d) { return caller_file(d, 'a'); }

util::CallerLimits read_caller_limits(host::DoorIo d) {
  const std::string name = caller_limits_file_name(d);
  if (name.empty()) return {};
  auto limits = util::read_caller_limits(d.fs.resolve(name));
  if (!limits) {
    host::host_printf(d.host, "Cannot read '%s'; the board's packet limits apply.\r", name.c_str());
    return {};
  }
  return *limits;
}

bool store_caller_limits(host::DoorIo d, const util::CallerLimits& limits) {
  const std::string name = caller_limits_file_name(d);
  if (name.empty() || !util::write_caller_limits(d.fs.resolve(name), limits)) {
    host::host_printf(d.host, "Cannot write '%s'\r", name.empty() ? "qhigh" : name.c_str());
    return false;
  }
  return true;
}

util::LimitSet limits_in_force(run::Door& d) { return util::effective_limits(d.limits, read_caller_limits(d)); }

// Changes only `limits` in memory; the caller of this function has to store them. The value asked
// for is kept even above the ceiling, and the answer quotes what effective_limits makes of it.
std::string apply_limit(const util::BoardLimits& board, util::CallerLimits& limits, LimitKind kind, uint32_t value) {
  std::optional<uint32_t>* own = &limits.number;
  // One member pointer picks the same field from the board's ceilings and from the combined
  // limits, so the two cannot get out of step.
  uint32_t util::LimitSet::*field = &util::LimitSet::number;
  const char* what = " messages per conference";
  const char* none = "no limit on messages per conference";
  if (kind == LimitKind::packet) {
    own = &limits.packet;
    field = &util::LimitSet::packet;
    what = " messages per packet";
    none = "no limit on messages per packet";
  } else if (kind == LimitKind::size_kb) {
    own = &limits.size_kb;
    field = &util::LimitSet::size_kb;
    what = " KB per packet";
    none = "no size limit on the packet";
  }
  const uint32_t ceiling = board.ceilings.*field;
  *own = value;
  const uint32_t now = util::effective_limits(board, limits).*field;
  // 0 asks for no limit, so it exceeds any ceiling: with a ceiling of 200, both 0 and 300 get this
  // answer, while 200 does not. A ceiling of 0 is no ceiling.
  if (ceiling != 0 && (value == 0 || value > ceiling))
    return "the board allows at most " + std::to_string(ceiling) + what + ": " + std::to_string(now) + " it is";
  if (now == 0) return none;
  return "at most " + std::to_string(now) + what;
}

bool add_door_replies(host::DoorIo d, const std::vector<std::string>& lines) {
  const std::string name = door_replies_file_name(d);
  if (lines.empty()) return true;
  std::string text;
  for (const std::string& line : door_replies(d)) text += line + "\n";
  for (const std::string& line : lines) text += line + "\n";
  bool ok = !name.empty();
  if (ok) {
    // A new file renamed over the old: the answers are there whole or as they were.
    const std::filesystem::path path = d.fs.resolve(name);
    std::filesystem::path fresh = path;
    fresh += ".new";
    std::error_code ec;
    ok = util::write_text_file(fresh, text);
    if (ok) std::filesystem::rename(fresh, path, ec);
    if (!ok || ec) {
      // This call overwrites `ec`, so the failure is carried on in `ok`.
      std::filesystem::remove(fresh, ec);
      ok = false;
    }
  }
  if (!ok) host::host_printf(d.host, "Cannot write '%s'\r", name.empty() ? "qhigh" : name.c_str());
  return ok;
}

// Reading leaves the file in place, so the same lines come again until clear_door_replies runs.
std::vector<std::string> door_replies(host::DoorIo d) {
  std::vector<std::string> lines;
  const std::string name = door_replies_file_name(d);
  if (name.empty()) return lines;
  auto reader = util::TextReader::open(d.fs.resolve(name));
  if (!reader) return lines;
  std::string line;
  while (reader->read_line(line, kReplyLine)) lines.push_back(line);
  return lines;
}

void clear_door_replies(host::DoorIo d) {
  const std::string name = door_replies_file_name(d);
  if (name.empty()) return;
  std::error_code ec;
  std::filesystem::remove(d.fs.resolve(name), ec);
}

}  // namespace run
