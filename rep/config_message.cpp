/*
 * Turns the text of a CONFIG reply into lines, runs them in order and hands the answers both to
 * the screen and to the door's stored replies. Limit changes gather in one copy that is stored
 * once after the last line, while a RESET acts as soon as its line is reached.
 */
#include "rep/config_message.h"

#include <charconv>
#include <sstream>
#include <strings.h>

#include "run/caller_limits.h"
#include "host/console.h"
#include "rep/dispatch.h"
#include "rep/subscribe.h"
#include "run/door.h"
#include "util/words.h"

namespace rep {
namespace {

constexpr long kMostBlocks = 64;     // 8 KB of lines; the rest of a longer message is passed over
constexpr size_t kShownLine = 60;    // of a line, in its answer
constexpr char kQwkLineEnd = char(0xE3);

// Takes plain digits only: "-5" fails at its sign, and "12x" fails because the parse stops before
// the end of the word.
std::optional<uint32_t> number(const std::string& word) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty() || v > 999999999) return std::nullopt;
  return v;
}

// The line as it may stand in an answer: no control characters, not too long.
std::string shown(const std::string& line) {
  std::string out = line.substr(0, kShownLine);
  // The cast matters where char is signed: bytes from 0x80 up would be negative and turn into '?'
  // as well.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (line.size() > kShownLine) out += "...";
  return out;
}

bool passed_over(const std::string& line) {
  return line.empty() || line.compare(0, 3, "---") == 0 || line.compare(0, 3, " * ") == 0 ||
         line.compare(0, 3, "...") == 0 || line[0] == '\x01';
}

std::string trimmed(const std::string& s) { return std::string(util::trimmed(s)); }

}  // namespace

std::vector<std::string> run_config_lines(run::Door& d, const std::vector<std::string>& lines) {
  std::vector<std::string> answers;
  util::CallerLimits limits = run::read_caller_limits(d);
  bool changed = false;
  for (const std::string& raw : lines) {
    // Tested before trimming, since the " * " mark starts with a blank that trimming would take
    // away.
    if (passed_over(raw)) continue;
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string keyword, a, b, extra;
    // Words that are missing stay empty, and a filled `extra` shows that the line has too many.
    words >> keyword >> a >> b >> extra;
    std::string answer;
    struct Kind {
      const char* word;
      run::LimitKind kind;
    };
    bool known = false;
    for (Kind k : {Kind{"MAXNUMBER", run::LimitKind::number}, Kind{"MAXPACKET", run::LimitKind::packet},
                   Kind{"MAXSIZE", run::LimitKind::size_kb}}) {
      if (strcasecmp(keyword.c_str(), k.word) != 0) continue;
      known = true;
      const auto v = number(a);
      if (!v || !b.empty()) {
        answer = "give one number (0 for no limit of your own); nothing changed";
      } else {
        answer = run::apply_limit(d.limits, limits, k.kind, *v);
        changed = true;
      }
    }
    if (strcasecmp(keyword.c_str(), "RESET") == 0) {
      known = true;
      const auto conference = number(a);
      const auto count = number(b);
      // The upper bound guards the narrowing below: 65601 would otherwise wrap round to conference
      // 65.
      if (!conference || !count || !extra.empty() || *conference > 0xFFFF)
        answer = "give a conference and a number of messages, such as RESET 65 50; nothing changed";
      else answer = reset_conference(d, uint16_t(*conference), *count);
    }
    if (!known)
      answer = "the door does not know this line (it knows MAXNUMBER, MAXPACKET, MAXSIZE and RESET); passed over";
    answers.push_back(shown(line) + ": " + answer + ".");
  }
  if (changed && !run::store_caller_limits(d, limits))
    answers.push_back("Your packet limits could not be kept; they are as they were.");
  if (answers.empty()) answers.push_back("CONFIG: the message had no lines for the door.");
  return answers;
}

void rep_config(run::Door& d, const ReplyHeader& h, std::FILE* file) {
  const long blocks = rep_blocks(h);
  std::string text;
  char work[kBlockBuffer];
  // Block 1 is the header, already read, so the count starts there and a reply of 5 blocks has 4
  // of text.
  for (long j = 1; j < blocks; ++j) {
    if (!rep_read_block(file, work)) break;
    // Blocks past the limit are still read, so that the file stands at the next reply's header
    // afterwards.
    if (j <= kMostBlocks) text.append(work, kBlockBuffer - 1);
  }
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // A CR LF pair yields an extra empty line, which is passed over later.
    if (c == kQwkLineEnd || c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\0') {
      line += c;
    }
  }
  // The last line may lack a line end; one made only of padding is dropped.
  if (!trimmed(line).empty()) lines.push_back(line);
  const std::vector<std::string> answers = run_config_lines(d, lines);
  for (const std::string& a : answers) host::host_printf(d.host, "%s\r", a.c_str());
  run::add_door_replies(d, answers);
}

}  // namespace rep
