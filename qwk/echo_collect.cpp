#include "qwk/echo_collect.h"

#include <strings.h>

#include <algorithm>
#include <vector>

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
#include "qwk/reflow_ahead.h"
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

constexpr uint32_t kDotEvery = 50;  // a progress dot before every 50th message
// A batch read ahead ends at the next dot, or sooner once its texts hold this much.
constexpr size_t kBatchBytes = 1 << 20;

// One message of a Squish area as a batch read found it; its text stays in the open message.
struct ReadMessage {
  uint32_t number = 0;
  squish::KitMessage* message = nullptr;  // open, or nullptr when it could not be
  squish::KitError opened = squish::KitError::none;
  uint32_t uid = 0;
  bool header_read = false;
  squish::MessageHeader header;
  uint32_t reference = 0;  // the number of the message it answers
  uint64_t ticket = 0;     // its text's in the reflow ahead
};

ReadMessage read_squish_message(squish::Kit& kit, squish::KitArea* area, uint32_t number, ReflowAhead& reflow) {
  ReadMessage r;
  r.number = number;
  r.message = squish::open_message(area, squish::kMessageRead, number);
  r.opened = kit.last_error;
  // The uid comes with the message read; only a message not read asks the base for it.
  r.uid = r.message ? squish::message_uid(r.message) : squish::number_to_uid(area, number);
  if (!r.message) return r;
  r.header_read = squish::read_message(r.message, &r.header, 0, 0, nullptr, 0, nullptr) >= 0;
  if (!r.header_read) return r;
  if (r.header.reply_to != 0) r.reference = squish::uid_to_number(area, r.header.reply_to, squish::kUidExact);
  const std::string_view text = squish::message_text(r.message);
  r.ticket = reflow.post(text.substr(0, text.find('\0')));
  return r;
}

void close_read(std::vector<ReadMessage>& batch) {
  for (ReadMessage& r : batch)
    if (r.message) squish::close_message(r.message);
  batch.clear();
}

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
  return write_echo_message(d, out, m, text, nullptr);
}

bool write_echo_message(run::Door& d, std::FILE* out, const EchoMessage& m, ReflowSource& text,
                        const std::string* reflowed) {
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
  if (reflowed)
    qwk_write_reflowed(d.packet, out, *reflowed, ' ', m.number, m.date.date, m.date.time, m.to, m.from, m.subject,
                       reference, m.conference, std::string_view(lead, 1));
  else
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

  // The messages are read a batch ahead (up to the next progress dot, under one run of reads,
  // without a word to the host) and their texts reflowed on a thread while the door writes the
  // batch before; the door then takes each in its turn as it would have read it.
  ReadRun run(area);
  ReflowAhead reflow(ReflowVariant::squish);
  std::vector<ReadMessage> batch, next;
  uint32_t read_to = first;  // the first message not yet read
  auto read_on = [&](std::vector<ReadMessage>& into) {
    into.clear();
    if (read_to > high) return;
    const uint32_t to = std::min(high, (read_to / kDotEvery + 1) * kDotEvery - 1);
    size_t held = 0;
    run.begin();
    while (read_to <= to && held < kBatchBytes) {
      into.push_back(read_squish_message(d.kit, area, read_to++, reflow));
      held += squish::message_text_length(into.back().message);
    }
    run.end();
  };
  read_on(batch);
  StopCheck stop(d);
  bool ended = false;
  while (!batch.empty() && !ended) {
    read_on(next);
    for (ReadMessage& r : batch) {
      const uint32_t i = r.number;
      if (stop.requested()) {
        scan.stopped = true;
        ended = true;
        break;
      }
      if (packet_full_before(d.packet, scan.written)) {
        note_cut(d.packet, conference, i, high, false, false);
        ended = true;
        break;
      }
      if (i % kDotEvery == 0) host::host_show_progress(d.host, ".");
      // A damaged message is passed over; one that cannot be read for another reason holds the
      // pointer back (see collect_msg_messages).
      if (!r.message) {
        if (r.opened == squish::KitError::damaged) {
          scan.passed_over.push_back({i, PassedOver::Why::damaged});
          if (r.uid != 0) last_uid = r.uid;
        } else if (r.uid != 0) {
          hold.missed(r.uid);
        }
        continue;
      }
      if (!r.header_read) {
        if (r.uid != 0) hold.missed(r.uid);
      } else {
        const squish::MessageHeader& h = r.header;
        EchoMessage m;
        m.reader = &reader;
        m.number = i;
        m.reference = r.reference;
        m.date = squish_date_text(h.date_written);
        m.to = field(h.to, sizeof h.to);
        m.from = field(h.from, sizeof h.from);
        m.subject = field(h.subject, sizeof h.subject);
        m.conference = conference;
        m.is_private = (h.attributes & squish::kMsgPrivate) != 0;
        m.personal_allowed = (h.attributes & squish::kMsgReceived) == 0;
        SquishTextSource text(r.message);
        if (write_echo_message(d, out, m, text, reflow.take(r.ticket))) {
          ++scan.written;
        } else if (d.packet.cut.full()) {  // taken back: no room for it
          note_cut(d.packet, conference, i, high, false, false);
          ended = true;
          break;
        }
      }
      if (r.uid != 0) last_uid = r.uid;
    }
    if (!ended) {
      close_read(batch);
      batch.swap(next);
    }
  }
  // The thread lets go of the texts before their messages are closed.
  reflow.stop();
  close_read(batch);
  close_read(next);
  squish::close_area(area);
  scan.reached = high == 0 ? 0 : hold.reached(last_uid);
  return scan;
}

}  // namespace qwk
