/*
 * Offers a base to door programs through plain handles: a Kit owns its open areas, and each area
 * owns its open messages. Calls run from kit_start through open_area and open_message to
 * read_message or write_message, then close_message and close_area. What write_message receives is
 * only gathered in the message; closing it is what changes the base. Base operations that go
 * through report leave their outcome in the kit's last error. Closing or abandoning a handle frees
 * it, so the pointer must not be used again.
 */
#include "squish/kit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "squish/base.h"

namespace squish {

// The mode decides which fields count: reading uses stored, creating uses xmsg, control and text,
// and rewriting uses stored for what was read and xmsg for the new header.
struct KitMessage {
  KitArea* area = nullptr;
  int mode = kMessageRead;
  uint32_t number = 0;
  squish::MessageView stored;    // read and rewrite: the message as read, in place
  size_t control_used = 0;       // control bytes without trailing NULs
  // A new message, kept here until close_message stores it in one step.
  squish::Xmsg xmsg;
  // Until this is set, store refuses a new message and leaves a rewritten one as it was.
  bool have_header = false;
  std::vector<uint8_t> control;
  std::vector<uint8_t> text;
};

// Messages point back to their area, so it is held by unique_ptr and keeps its address when the
// kit's list grows.
struct KitArea {
  Kit* kit = nullptr;
  std::string path;
  std::string sqd_path, sqi_path;  // as resolved when it was opened
  std::unique_ptr<squish::Base> base;
  std::vector<std::unique_ptr<KitMessage>> messages;
};

Kit::Kit() = default;
// Defined here, where KitArea is complete and can be deleted. Destruction alone does not store
// pending messages; kit_stop does, by closing the areas.
Kit::~Kit() = default;

namespace {

// The field up to its first NUL, cut to leave room for the NUL that ends it.
void copy_text(char* out, size_t width, std::span<const uint8_t> field) {
  // The search stops at the limit, so a field without a NUL is cut: 36 bytes into a width of 36
  // give 35 and a NUL.
  const size_t limit = std::min(field.size(), width - 1);
  const void* nul = std::memchr(field.data(), 0, limit);
  const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - field.data()) : limit;
  std::memcpy(out, field.data(), n);
  std::memset(out + n, 0, width - n);
}

// The scan is bounded by the width, so a door text that lacks its NUL is not read past its array.
void put_text(std::span<uint8_t> field, const char* text, size_t width) {
  size_t n = 0;
  while (n < width && text[n] != 0) ++n;
  squish::set_field_text(field, std::string_view(text, n));
}

// The fields the door's header and the disk's have alike, each named once for both ways:
// `text(door_field, disk_field)` for a text, `value(door_field, disk_field)` for a number.
template <class DoorHeader, class DiskHeader, class Text, class Value>
void each_field(DoorHeader& h, DiskHeader& x, Text text, Value value) {
  value(h.attributes, x.attr);
  text(h.from, x.from);
  text(h.to, x.to);
  text(h.subject, x.subject);
  // The pairs hold pointers, so assignments reach the headers themselves and not copies.
  for (auto [door, disk] : {std::pair(&h.orig, &x.orig), std::pair(&h.dest, &x.dest)}) {
    value(door->zone, disk->zone);
    value(door->net, disk->net);
    value(door->node, disk->node);
    value(door->point, disk->point);
  }
  for (auto [door, disk] : {std::pair(&h.date_written, &x.date_written), std::pair(&h.date_arrived, &x.date_arrived)}) {
    value(door->date, disk->date);
    value(door->time, disk->time);
  }
  value(h.utc_offset, x.utc_ofs);
  value(h.reply_to, x.replyto);
  for (size_t i = 0; i < x.replies.size(); ++i) value(h.replies[i], x.replies[i]);
  text(h.ftsc_date, x.ftsc_date);
}

MessageHeader to_door(const squish::Xmsg& x) {
  MessageHeader h;
  // Taking the door field by reference keeps its array type, so sizeof gives the field's width and
  // not the size of a pointer.
  each_field(
      h, x, [](auto& door, const auto& disk) { copy_text(door, sizeof door, disk); },
      [](auto& door, const auto& disk) { door = disk; });
  // Without the uid attribute the tenth place is a tenth reply (the older form of the header).
  h.replies[9] = (x.attr & squish::kAttrUid) ? 0 : x.umsgid;
  return h;
}

// Only the nine replies of the disk form are taken over; the door's tenth is ignored and umsgid
// stays 0.
squish::Xmsg to_disk(const MessageHeader& h) {
  squish::Xmsg x;
  each_field(
      h, x, [](const auto& door, auto& disk) { put_text(disk, door, sizeof door); },
      [](const auto& door, auto& disk) { disk = door; });
  // Programs that export the message take its date from this text; give it one.
  if (x.ftsc_date[0] == 0 && x.date_written.date != 0)
    squish::set_field_text(x.ftsc_date, squish::ftsc_date_text(x.date_written));
  return x;
}

KitError kit_error(squish::Error e) {
  switch (e) {
    case squish::Error::none: return KitError::none;
    case squish::Error::busy: return KitError::busy;
    case squish::Error::bad_frame:  // the places of one message: the rest of the base may be fine
    case squish::Error::bad_index_record: return KitError::damaged;
    // Errors without a case of their own, not_found among them, end here; last_error_text still
    // tells them apart.
    default: return KitError::failed;
  }
}

// Notes how an operation on a base ended; true when it succeeded.
bool report(Kit& kit, squish::Error e) {
  kit.last_error = kit_error(e);
  kit.last_error_text = e == squish::Error::none ? "" : squish::error_text(e);
  return e == squish::Error::none;
}

// Carries out what the mode calls for at closing. A message opened for reading, or for rewriting
// but never given a header, succeeds without touching the base. A new message without a header
// fails without a new last error, as no base operation ran.
int store(KitMessage& m) {
  squish::Base& base = *m.area->base;
  Kit& kit = *m.area->kit;
  if (m.mode == kMessageCreate) {
    if (!m.have_header) return -1;
    squish::NewMessage nm{m.xmsg, m.control, m.text};
    nm.link_parent = true;
    return report(kit, base.append(nm)) ? 0 : -1;
  }
  if (m.mode == kMessageRewrite && m.have_header) return report(kit, base.rewrite_header(m.number, m.xmsg)) ? 0 : -1;
  return 0;
}

}  // namespace

bool kit_start(Kit& kit, uint16_t default_zone) {
  // Just the first call has an effect. Later ones return true whatever the first gave, so
  // open_area goes by started and not by this result.
  if (kit.attempted) return true;
  kit.attempted = true;
  if (default_zone == 0) return false;
  kit.default_zone = default_zone;
  kit.started = true;
  return true;
}

void kit_stop(Kit& kit) {
  while (!kit.areas.empty()) close_area(kit.areas.back().get());
  kit.started = false;
}

KitArea* open_area(Kit& kit, const std::string& base_path, int mode, int type) {
  if (!kit.started || type != kAreaTypeSquish || base_path.empty()) return nullptr;
  if (mode != kAreaOpenExisting && mode != kAreaOpenOrCreate) return nullptr;
  auto resolve = [&](const std::string& p) { return kit.resolve_path ? kit.resolve_path(p) : p; };
  const std::string sqd = resolve(base_path + ".sqd");
  const std::string sqi = resolve(base_path + ".sqi");
  // A base on a drive the board does not map names no files.
  if (sqd.empty() || sqi.empty()) return report(kit, squish::Error::not_found), nullptr;
  squish::LockWait wait;
  wait.pause = kit.pause;
  wait.limit_ms = kit.lock_wait_ms;
  squish::Error why = squish::Error::none;
  auto base = squish::Base::open(sqd, sqi,
                                 mode == kAreaOpenOrCreate ? squish::Base::Mode::create
                                                           : squish::Base::Mode::existing,
                                 &why, wait);
  // The reason is looked at only when no base came back, so a successful open also clears an older
  // error.
  if (!report(kit, base ? squish::Error::none : why)) return nullptr;
  auto area = std::make_unique<KitArea>();
  area->kit = &kit;
  area->path = base_path;
  area->sqd_path = sqd;
  area->sqi_path = sqi;
  area->base = std::move(base);
  kit.areas.push_back(std::move(area));
  return kit.areas.back().get();
}

// Messages are closed first, while the base they are stored into still exists. A failed one makes
// the result -1, but the rest are still closed and the area is freed all the same.
int close_area(KitArea* area) {
  if (!area) return -1;
  int result = 0;
  while (!area->messages.empty())
    if (close_message(area->messages.back().get()) != 0) result = -1;
  // Ends reads that the caller began with begin_reads and may have left open.
  area->base->end_reads();
  auto& list = area->kit->areas;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& a) { return a.get() == area; }), list.end());
  return result;
}

// Tells whether the paths still name the files held open, which stops being so when another
// program puts new files in their place. Both open identities must be known, so that two missing
// ones do not pass as equal.
bool area_files_current(KitArea* area) {
  if (!area) return false;
  const auto open_sqd = area->base->sqd().identity(), open_sqi = area->base->sqi().identity();
  const auto named_sqd = squish::identity_at(area->sqd_path), named_sqi = squish::identity_at(area->sqi_path);
  return open_sqd && open_sqi && named_sqd == open_sqd && named_sqi == open_sqi;
}

bool begin_reads(KitArea* area) { return area && report(*area->kit, area->base->begin_reads()); }

void end_reads(KitArea* area) {
  if (area) area->base->end_reads();
}

uint32_t area_high_message(KitArea* area) {
  squish::BaseHeader h;
  // An empty base and a failed read both give 0; the last error tells them apart.
  if (!area || !report(*area->kit, area->base->header(h))) return 0;
  return h.num_msg;
}

KitMessage* open_message(KitArea* area, int mode, uint32_t number) {
  if (!area) return nullptr;
  auto m = std::make_unique<KitMessage>();
  m->area = area;
  m->mode = mode;
  m->number = number;
  if (mode == kMessageCreate) {
    // A new message has no number until it is appended, so the caller must pass 0.
    if (number != 0 || !area->base->writable()) return nullptr;
  } else if (mode == kMessageRead || mode == kMessageRewrite) {
    if (mode == kMessageRewrite && !area->base->writable()) return nullptr;
    if (!report(*area->kit, area->base->read(number, m->stored))) return nullptr;
    size_t n = m->stored.control.size();
    while (n > 0 && m->stored.control[n - 1] == 0) --n;  // some writers end the block with NULs
    // A block with faults is shown as having no control data at all, while header and text stay
    // readable. Otherwise trailing NULs are left out: five bytes and two NULs count as 5.
    m->control_used = squish::control_faults(m->stored.control).any() ? 0 : n;
  } else {
    return nullptr;
  }
  area->messages.push_back(std::move(m));
  return area->messages.back().get();
}

int close_message(KitMessage* message) {
  if (!message) return -1;
  // Taken now because the erase below frees the message. That happens even if storing failed, so a
  // close cannot be tried again.
  KitArea* area = message->area;
  int result = store(*message);
  auto& list = area->messages;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == message; }),
             list.end());
  return result;
}

// Skips store, so a gathered new message or changed header is dropped and the base stays as it is.
void abandon_message(KitMessage* message) {
  if (!message) return;
  auto& list = message->area->messages;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == message; }),
             list.end());
}

int32_t read_message(KitMessage* message, MessageHeader* header, uint32_t offset, uint32_t count, char* text,
                     uint32_t control_length, char* control) {
  if (!message || message->mode == kMessageCreate) return -1;
  const squish::MessageView& s = message->stored;
  if (header) *header = to_door(s.xmsg);
  if (control && control_length > 0) {
    size_t n = std::min<size_t>(control_length, message->control_used);
    if (n > 0) std::memcpy(control, s.control.data(), n);
    // The NUL is added only where there is room: five control bytes fill a buffer of 5 without
    // one, so ask for message_control_length plus one.
    if (n < control_length) control[n] = 0;
  }
  if (!text || count == 0 || offset >= s.text.size()) return 0;
  // The test above keeps the subtraction from wrapping, and the INT32_MAX cap keeps the returned
  // count from turning negative. The text gets no NUL.
  size_t n = std::min<size_t>({count, s.text.size() - offset, size_t(INT32_MAX)});
  std::memcpy(text, s.text.data() + offset, n);
  return int32_t(n);
}

int write_message(KitMessage* message, int append, const MessageHeader* header, const char* text,
                  uint32_t text_length, uint32_t total_length, uint32_t control_length, const char* control) {
  if (!message || message->mode == kMessageRead) return -1;
  if (header) {
    message->xmsg = to_disk(*header);
    message->have_header = true;
  }
  // The frame's text and control data stay as they are in a rewrite, so passing either is an
  // error.
  if (message->mode == kMessageRewrite) return (text && text_length) || (control && control_length) ? -1 : 0;
  if (!message->have_header) return -1;
  // Control data replaces what an earlier call gave, whereas text grows from call to call as long
  // as append is not 0.
  if (control && control_length > 0) message->control.assign(control, control + control_length);
  if (append == 0) {
    message->text.clear();
    // The announced total is only a hint: 5 MiB reserves 1 MiB, and the text grows past that as it
    // arrives.
    message->text.reserve(std::min<uint32_t>(total_length, 1u << 20));
  }
  if (text && text_length > 0) {
    // Adding in 64 bits keeps the sum from wrapping past the limit, which in turn lets the length
    // fit the uint32_t of message_text_length.
    if (uint64_t(message->text.size()) + text_length > 0xFFFF0000u) return -1;
    message->text.insert(message->text.end(), text, text + text_length);
  }
  return 0;
}

// Gives the text without copying it, so use the view only while the message is open.
std::string_view message_text(KitMessage* message) {
  if (!message || message->mode == kMessageCreate) return {};
  const auto text = message->stored.text;
  return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

uint32_t message_text_length(KitMessage* message) {
  if (!message) return 0;
  return uint32_t(message->mode == kMessageCreate ? message->text.size() : message->stored.text.size());
}

uint32_t message_uid(KitMessage* message) {
  if (!message || message->mode == kMessageCreate) return 0;
  return message->stored.umsgid;
}

uint32_t message_control_length(KitMessage* message) {
  if (!message) return 0;
  // For a new message this counts the bytes as given, trailing NULs included; for a stored one it
  // is the trimmed count that read_message copies.
  return uint32_t(message->mode == kMessageCreate ? message->control.size() : message->control_used);
}

uint32_t number_to_uid(KitArea* area, uint32_t number) {
  uint32_t uid = 0;
  if (!area || !report(*area->kit, area->base->number_to_uid(number, uid))) return 0;
  return uid;
}

uint32_t uid_to_number(KitArea* area, uint32_t uid, int mode) {
  // The range test guards the cast below, which relies on the kUid values matching those of
  // UidMatch.
  if (!area || mode < kUidExact || mode > kUidPrev) return 0;
  uint32_t n = 0;
  if (!report(*area->kit, area->base->uid_to_number(uid, squish::UidMatch(mode), n))) return 0;
  return n;
}

uint32_t high_water(KitArea* area) {
  uint32_t n = 0;
  if (!area || !report(*area->kit, area->base->high_water_number(n))) return 0;
  return n;
}

// Packs the date as day, month times 32 and years since 1980 times 512: 15 January 2024 is 15 + 32
// + 44 * 512 = 22575. Each part is clamped first so that none spills into its neighbour; seven
// bits of year end at 2107.
DosStamp dos_stamp(const std::tm& t) {
  int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  int month = std::clamp(t.tm_mon + 1, 1, 12);
  int day = std::clamp(t.tm_mday, 1, 31);
  int hour = std::clamp(t.tm_hour, 0, 23);
  int minute = std::clamp(t.tm_min, 0, 59);
  int second = std::clamp(t.tm_sec, 0, 59);  // a leap second 60 would spill into the minute
  DosStamp s;
  s.date = uint16_t(day + month * 32 + (year - 1980) * 512);
  // Seconds are kept in steps of two, so 12:34:57 becomes 28 + 1088 + 24576 = 25692, the same as
  // 12:34:56.
  s.time = uint16_t(second / 2 + minute * 32 + hour * 2048);
  return s;
}

}  // namespace squish
