/*
 * Turns what the packet's limits recorded while it was built into a bulletin for the caller, and
 * the waiting replies to his control messages into a second one. Each text is built whole, written
 * to a file and only then put on the pack list. The notice reads the packet's cut, so it belongs
 * after the collection that fills it.
 */
#include "qwk/limits_notice.h"

#include <cstdio>
#include <vector>

#include "run/caller_limits.h"
#include "host/console.h"
#include "qwk/packing.h"
#include "run/door.h"
#include "run/pack_list.h"
#include "util/text_file.h"

namespace qwk {
namespace {

}  // namespace

// Three messages numbered 10 to 14 in TAG, conference 66, not skipped, give "  TAG (conference
// 66): 3 messages, numbers 10 to 14, left for your next packet".
std::string left_out_line(const run::LeftOut& l) {
  std::string where = l.name.empty() ? "conference " + std::to_string(l.conference)
                                     : l.name + " (conference " + std::to_string(l.conference) + ")";
  std::string what;
  // With numbers_only the range is named without a count: a *.MSG area's numbers can have gaps,
  // and the cut is noted without looking which of them hold a message. Otherwise the count is
  // given, and first == 0 means there are no numbers to name.
  if (l.numbers_only && l.first == l.last) what = "the message numbered " + std::to_string(l.first);
  else if (l.numbers_only) what = "the messages numbered " + std::to_string(l.first) + " to " + std::to_string(l.last);
  else if (l.first != 0 && l.first == l.last) what = "1 message, number " + std::to_string(l.first);
  else if (l.first != 0)
    what = std::to_string(l.count) + " messages, numbers " + std::to_string(l.first) + " to " + std::to_string(l.last);
  else what = std::to_string(l.count) + (l.count == 1 ? " message" : " messages");
  return "  " + where + ": " + what + (l.skipped ? ", passed over (the board keeps the newest)" : ", left for your next packet");
}

namespace {

bool write_bulletin(run::Door& d, const char* name, const std::string& text) {
  if (!util::write_text_file(d.fs.resolve(name), text)) {
    host::host_printf(d.host, "Cannot write '%s'\r", name);
    return false;
  }
  // Listed only once the file is written, so the pack list never gets a bulletin that failed here.
  run::pack_list_add(d, name, 0);
  return true;
}

}  // namespace

std::string limits_notice_text(run::PacketState& packet, const std::string& control_name) {
  const run::PacketCut& cut = packet.cut;
  // E-mail or one minute's posts can pass the limits with nothing left out, so an empty list alone
  // does not make the notice empty.
  if (cut.left_out().empty() && !cut.email_over() && cut.minute_over() == 0) return {};
  std::string text = "What your packet left out\n=========================\n\n";
  text += "Your packet limits: " + util::describe_limits(cut.limits()) + ".\n\n";
  if (cut.email_over())
    text += "Your new e-mail alone passes the limits: all of it came, and nothing else fitted.\n\n";
  if (cut.minute_over() != 0)
    text += "The " + std::to_string(cut.minute_over()) +
            " new posts of the host's folders from one minute came together, past the limits: their scan\n"
            "time counts whole minutes.\n\n";
  // One packet can have both kinds, and each needs its own advice: waiting messages come with the
  // next download, skipped ones only after a RESET.
  bool skipped = false, waiting = false;
  for (const run::LeftOut& l : cut.left_out()) {
    text += left_out_line(l) + "\n";
    if (l.skipped) skipped = true;
    else waiting = true;
  }
  text += "\n";
  if (waiting)
    text += "Your message pointers stop where this packet stops: download again once you have\n"
            "read it, and the rest comes, oldest first.\n";
  if (skipped)
    text += "What was passed over does not come again by itself: a line RESET <conference> <n> in a\n"
            "CONFIG message brings the last n messages of an echo area again.\n";
  const std::string to = control_name.empty() ? std::string("the door's control name") : control_name;
  text += "To change your limits, send a message to " + to + " with the subject CONFIG and lines\n"
          "such as MAXNUMBER 300 (messages per conference), MAXPACKET 2000 (messages per packet)\n"
          "or MAXSIZE 1024 (kilobytes per packet), or answer yes to \"Change your packet limits\"\n"
          "when you download at the door.\n";
  return text;
}

bool write_packet_notices(run::Door& d, const std::string& control_name) {
  const std::string notice = limits_notice_text(d.packet, control_name);
  if (!notice.empty()) {
    host::host_printf(d.host, "Your packet limits left messages out; the packet's bulletin %s says which.\r",
                      kLimitsNotice);
    // A notice that cannot be written does not stop the replies below. The return value speaks for
    // the replies alone, so false can also mean that there were none, even with the notice in the
    // packet.
    if (write_bulletin(d, kLimitsNotice, notice)) d.packet.any_output = true;
  }
  const std::vector<std::string> replies = run::door_replies(d);
  if (replies.empty()) return false;
  std::string text = "The door's replies to your control messages\n===========================================\n\n";
  for (const std::string& line : replies) text += line + "\n";
  // On false the caller of this function must not count the replies as delivered.
  if (!write_bulletin(d, kDoorReplies, text)) return false;
  d.packet.any_output = true;
  return true;
}

}  // namespace qwk
