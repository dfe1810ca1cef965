/*
 * Shows the caller his packet limits at the door and lets him change them. The answers are
 * gathered in one local copy of his own limits, each applied on its own, and the copy is stored
 * once after the last question. What he is shown is the effective limits, worked out from the
 * door's and his own together.
 */
#include "qwk/limits_question.h"

#include <cctype>
#include <charconv>
#include <string>

#include "run/caller_limits.h"
#include "host/console.h"
#include "host/records.h"
#include "run/door.h"

namespace qwk {
namespace {

constexpr int kPromptTimeout = 120;

// A question in the style of the collect questions: bright white on an ANSI screen.
void ask(host::DoorIo d, const std::string& question) {
  if (host::NodeStatusView(d.host, d.host.node).screen_mode() > 0)
    host::host_printf(d.host, "\033[1;37m%s\033[0m ", question.c_str());
  else
    host::host_printf(d.host, "%s ", question.c_str());
}

std::string now_text(uint32_t v) { return v == 0 ? "none" : std::to_string(v); }

}  // namespace

void ask_packet_limits(run::Door& d) {
  util::CallerLimits own = run::read_caller_limits(d);
  // With no limit set on either side there is nothing to show, and the question is not asked.
  if (!d.limits.any() && !own.any()) return;
  host::host_printf(d.host, "Your packet limits: %s.\r",
                    util::describe_limits(util::effective_limits(d.limits, own)).c_str());
  ask(d, "Change your packet limits (y/N)?");
  std::string answer;
  host::host_input(d.host, answer, 6, kPromptTimeout);
  // Anything that does not begin with y or Y means no, an empty answer included.
  if (answer.empty() || std::tolower(static_cast<unsigned char>(answer[0])) != 'y') return;

  struct Question {
    run::LimitKind kind;
    const char* what;
    // A pointer to member, so that one loop can read the matching field of the effective limits
    // for each question.
    uint32_t util::LimitSet::*field;
  };
  for (Question q : {Question{run::LimitKind::number, "Messages per conference", &util::LimitSet::number},
                     Question{run::LimitKind::packet, "Messages per packet", &util::LimitSet::packet},
                     Question{run::LimitKind::size_kb, "Packet size in KB", &util::LimitSet::size_kb}}) {
    const uint32_t now = util::effective_limits(d.limits, own).*q.field;
    ask(d, std::string(q.what) + " (now " + now_text(now) + "; 0 for no limit, Enter keeps it)?");
    std::string line;
    // An empty line keeps the limit, unlike 0, which goes on to apply_limit as a value.
    if (host::host_input(d.host, line, 10, kPromptTimeout) < 0 || line.empty()) continue;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The whole line has to be a number: "300" passes, while "300k" stops before its end and "-5"
    // does not parse as unsigned. 4294967296 overflows the type, and 1000000000 is above the
    // ceiling. A refused line leaves this limit alone and the next question follows.
    if (ec != std::errc() || end != line.data() + line.size() || value > 999999999) {
      host::host_printf(d.host, "Not a number: left as it was.\r");
      continue;
    }
    host::host_printf(d.host, "%s: %s.\r", q.what, run::apply_limit(d.limits, own, q.kind, value).c_str());
  }
  // The new limits are shown only when they were stored.
  if (run::store_caller_limits(d, own))
    host::host_printf(d.host, "Your packet limits: %s.\r",
                      util::describe_limits(util::effective_limits(d.limits, own)).c_str());
}

}  // namespace qwk
