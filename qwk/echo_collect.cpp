#include "qwk/echo_collect.h"

#include <strings.h>

#include "squish/kit.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "host/records.h"
#include "qwk/echo_message.h"
#include "qwk/fido_date.h"
#include "qwk/message_admit.h"
#include "qwk/packing.h"
#include "qwk/qwk_index.h"
#include "qwk/record_writer.h"
#include "qwk/reflow.h"
#include "run/door.h"
#include "run/pack_list.h"

namespace qwk {
namespace {

constexpr uint16_t kSeesAllPrivate = 0x20;

// A Squish message's text, as the kit holds it (no copy); it ends at its first NUL, as readers
// and tossers take it.
class SquishTextSource final : public ReflowSource {
 public:
  explicit SquishTextSource(squish::KitMessage* message) : ReflowSource(ReflowVariant::squish), message_(message) {}

  std::string_view next_run() override {
    if (done_) return {};
    done_ = true;
    const std::string_view text = squish::message_text(message_);
    return text.substr(0, text.find('\0'));
  }
  size_t size_hint() const override { return done_ ? 0 : squish::message_text_length(message_); }

 private:
  squish::KitMessage* message_;
  bool done_ = false;
};

// The base's shared lock kept over the kit calls of a few dozen messages, so that each call
// takes none of its own; let go before the door talks to the host.  A lock that could not be had
// is not asked for again until the next run: the calls then take their own, as without a run.
class ReadRun {
 public:
  explicit ReadRun(squish::KitArea* area) : area_(area) {}
  ~ReadRun() { end(); }
  ReadRun(const ReadRun&) = delete;
  ReadRun& operator=(const ReadRun&) = delete;
  void begin() {
    if (!on_ && !tried_) on_ = squish::begin_reads(area_), tried_ = true;
  }
  void end() {
    if (on_) squish::end_reads(area_);
    on_ = tried_ = false;
  }

 private:
  squish::KitArea* area_;
  bool on_ = false;
  bool tried_ = false;
};

// A header field that fills its whole width has no NUL, so the width bounds the search.
std::string field(const char* text, size_t width) {
  size_t n = 0;
  while (n < width && text[n] != '\0') ++n;
  return std::string(text, n);
}

}  // namespace

uint32_t newest_skip(run::PacketState& packet, uint32_t waiting) {
  const run::PacketCut& cut = packet.cut;
  if (!cut.on() || !cut.keep_newest()) return 0;
  const uint32_t room = cut.room(0);
  // A packet with no room left skips nothing: the area waits for the next one.
  return room != 0 && room != run::PacketCut::kNoLimit && waiting > room ? waiting - room : 0;
}

bool packet_full_before(run::PacketState& packet, int written) {
  return packet.cut.on() && packet.cut.room(uint32_t(written)) == 0;
}

void note_cut(run::PacketState& packet, uint16_t conference, uint32_t first, uint32_t last, bool numbers_only, bool skipped) {
  if (first > last) return;
  run::LeftOut left;
  left.conference = conference;
  left.first = first;
  left.last = last;
  left.count = last - first + 1;
  left.numbers_only = numbers_only;
  left.skipped = skipped;
  packet.cut.note_left_out(std::move(left));
}

bool EchoReader::is_caller(std::string_view who) const {
  std::string w(who);
  // An empty name or alias is passed over, or a message with a blank addressee would match a
  // caller without an alias.
  return (!name.empty() && strcasecmp(w.c_str(), name.c_str()) == 0) ||
         (!alias.empty() && strcasecmp(w.c_str(), alias.c_str()) == 0);
}

EchoReader echo_reader(run::Door& d) {
  host::UserRecordView user(d.host);
  EchoReader r;
  r.name = user.name();
  r.alias = user.alias();
  r.sees_all_private = (user.user_flags() & kSeesAllPrivate) != 0 || d.net_status_member;
  return r;
}

std::string passed_over_line(const PassedOver& p, const std::string& tag) {
  const char* what = p.why == PassedOver::Why::damaged      ? "is damaged"
                     : p.why == PassedOver::Why::unreadable ? "cannot be read"
                                                            : "is not a message file";
  return "Message " + std::to_string(p.number) + " of " + tag + " " + what + " and was passed over.\r";
}

bool stop_requested(run::Door& d) {
  switch (host::host_abort_check(d.host)) {
    case host::AbortCheck::stop_area:
      return true;
    case host::AbortCheck::caller_gone:
      run::pack_list_clear(d);
      host::host_end(wire::door_exit::hung_up);
    case host::AbortCheck::none:
      break;
  }
  return false;
}

bool StopCheck::requested() {
  const int64_t now = d_.host.clock().now_ms();
  if (looked_ && ++since_ < kEveryMessages && now - looked_at_ < kEveryMs) return false;
  looked_ = true;
  since_ = 0;
  looked_at_ = now;
  if (before_looking) before_looking();
  return stop_requested(d_);
}

bool write_echo_message(run::Door& d, std::FILE* out, const EchoMessage& m, ReflowSource& text) {
  if (!m.reader->may_read(m.is_private, m.to, m.from)) return false;
  const WriteMark mark = mark_message(d.packet, out);
  const uint32_t block = d.packet.next_block;
  if (m.personal_allowed && m.reader->is_caller(m.to)) qwk_personal_append(d, m.conference, block);
  qwk_index_append(d, m.conference, block);
  d.packet.any_output = true;
  const char lead[] = {char(0xE3)};
  // A reader shows a message in the thread of the one it answers, which its reference names by the
  // number that one has in the packet (the same as in the area); the field holds 16 bits.
  const uint16_t reference = m.reference <= 0xFFFF ? uint16_t(m.reference) : 0;
  qwk_write_streamed(d.packet, out, text, ' ', m.number, m.date.date, m.date.time, m.to, m.from, m.subject,
                     reference, m.conference, std::string_view(lead, 1));
  return admit_message(d, out, mark);
}

AreaScan collect_squish_area(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& base_path,
                             uint16_t conference, uint16_t read_pointer) {
  AreaScan scan;
  squish::KitArea* area = squish::open_area(d.kit, base_path, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (!area) {
    host::host_printf(d.host, "\rCould not open %s for quoting\r", base_path.c_str());
    scan.opened = false;
    return scan;
  }
  const uint32_t high = squish::area_high_message(area);
  const uint32_t highest_uid = high == 0 ? 0 : squish::number_to_uid(area, high);
  const uint32_t pointer = echo::widen_read_pointer(read_pointer, highest_uid);
  // Nothing at or below the pointer any more (purged): every message left is new.
  const uint32_t start = pointer == 0 ? 1 : squish::uid_to_number(area, pointer, squish::kUidPrev) + 1;
  ReachHold hold(pointer);
  uint32_t last_uid = pointer;  // of the last message the scan went past
  uint32_t first = start;
  if (const uint32_t skip = newest_skip(d.packet, start <= high ? high - start + 1 : 0); skip != 0) {
    note_cut(d.packet, conference, first, first + skip - 1, false, true);
    first += skip;
    last_uid = squish::number_to_uid(area, first - 1);
  }

  ReadRun run(area);
  StopCheck stop(d);
  stop.before_looking = [&run] { run.end(); };
  for (uint32_t i = first; i <= high; ++i) {
    if (stop.requested()) {
      scan.stopped = true;
      break;
    }
    if (packet_full_before(d.packet, scan.written)) {
      note_cut(d.packet, conference, i, high, false, false);
      break;
    }
    if (i % 50 == 0) {
      run.end();
      host::host_show_progress(d.host, ".");
    }
    run.begin();
    // A damaged message is passed over; one that cannot be read for another reason holds the
    // pointer back (see collect_msg_messages).
    squish::KitMessage* message = squish::open_message(area, squish::kMessageRead, i);
    const squish::KitError opened = d.kit.last_error;
    // The uid comes with the message read; only a message not read asks the base for it.
    const uint32_t uid = message ? squish::message_uid(message) : squish::number_to_uid(area, i);
    if (!message) {
      if (opened == squish::KitError::damaged) {
        scan.passed_over.push_back({i, PassedOver::Why::damaged});
        if (uid != 0) last_uid = uid;
      } else if (uid != 0) {
        hold.missed(uid);
      }
      continue;
    }
    squish::MessageHeader h;
    if (squish::read_message(message, &h, 0, 0, nullptr, 0, nullptr) < 0) {
      if (uid != 0) hold.missed(uid);
    } else {
      EchoMessage m;
      m.reader = &reader;
      m.number = i;
      if (h.reply_to != 0) m.reference = squish::uid_to_number(area, h.reply_to, squish::kUidExact);
      m.date = squish_date_text(h.date_written);
      m.to = field(h.to, sizeof h.to);
      m.from = field(h.from, sizeof h.from);
      m.subject = field(h.subject, sizeof h.subject);
      m.conference = conference;
      m.is_private = (h.attributes & squish::kMsgPrivate) != 0;
      m.personal_allowed = (h.attributes & squish::kMsgReceived) == 0;
      SquishTextSource text(message);
      if (write_echo_message(d, out, m, text)) {
        ++scan.written;
      } else if (d.packet.cut.full()) {  // taken back: no room for it
        note_cut(d.packet, conference, i, high, false, false);
        squish::close_message(message);
        break;
      }
    }
    squish::close_message(message);
    if (uid != 0) last_uid = uid;
  }
  run.end();
  squish::close_area(area);
  scan.reached = high == 0 ? 0 : hold.reached(last_uid);
  return scan;
}

}  // namespace qwk
