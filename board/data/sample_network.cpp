/*
 * Builds a small echomail network on disk for a sample board: configuration files, two message
 * areas and one user's area slots. make_sample_network runs the steps in order, directory and text
 * files first, then the areas, then the slots, and stops at the first failure with `error` set.
 * What was written before a failure stays on disk. The two areas take their messages from the
 * tables below but store them differently: one file per message, or records appended to a Squish
 * base. Both get the same clock reading, while the slot record's date comes from the caller.
 */
#include "board/data/sample_network.h"

#include <ctime>
#include <fstream>

#include "board/data/area_slots.h"
#include "echo/fido_msg_header.h"
#include "squish/base.h"
#include "util/text_file.h"

namespace board {

namespace fs = std::filesystem;

namespace {

struct SampleMessage {
  const char* from;
  const char* to;
  const char* subject;
  const char* text;  // lines end with CR
  const char* msgid;  // as the hub wrote it
};

constexpr const char* kOrigin = " * Origin: Linux Echo Hub (1:234/1)\r";

const SampleMessage kChat[] = {
    {"Ann Hacker", "All", "Hello from the hub", "Welcome to ZELVIC_CHAT, the echo of Zelvic boards.\rSay hello!\r",
     "1:234/1 5a000001"},
    {"Bob Modem", "Ann Hacker", "Re: Hello from the hub", "Hello Ann, glad to be here.\r", "1:234/1 5a000002"},
    {"Ann Hacker", "All", "Offline readers", "Which QWK reader do you use?\r", "1:234/1 5a000003"},
};

const SampleMessage kLinux[] = {
    {"Carol Kernel", "All", "A new kernel", "A new kernel is out. Who has tried it?\r", "1:234/1 5a000101"},
    {"Dave Shell", "Carol Kernel", "Re: A new kernel", "Running it since Sunday, no trouble.\r", "1:234/1 5a000102"},
};

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Binary mode keeps the CRs and the closing NUL as they are. The flush comes before the check, so
// a failed open, write or flush gives false.
bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out.flush());
}

// A stored message: the 190-byte header, then the body with the hub's control line first, and
// the NUL that ends it.
std::string stored_message(const SampleMessage& m, const std::tm& now, uint16_t reply_to) {
  echo::FidoMsgHeader h;
  h.from = m.from;
  h.to = m.to;
  h.subject = m.subject;
  h.date_time = echo::fido_date_field(now);
  h.orig_node = 1;
  h.orig_net = 234;
  h.dest_node = 56;  // the sample board
  h.dest_net = 234;
  h.reply_to = reply_to;
  // The NUL is appended as a char: as the string literal "\0" it would count as empty and add
  // nothing.
  return echo::fido_header_string(h) + "\x01MSGID: " + m.msgid + "\r" + m.text + "--- \r" + kOrigin + '\0';
}

// The *.MSG area: 1.msg holds the tosser's high-water mark, the messages are 2.msg onwards.
bool make_msg_area(const fs::path& area, const std::tm& now, std::string& error) {
  // `ec` is not looked at: without the directory the write of 1.msg fails, and that is reported.
  std::error_code ec;
  fs::create_directories(area, ec);
  // With the three messages of kChat this is 4, the number of the last file, 4.msg.
  const uint16_t last = uint16_t(1 + std::size(kChat));
  echo::FidoMsgHeader mark;
  mark.reply_to = last;
  bool ok = write_bytes(area / "1.msg", echo::fido_header_string(mark));
  for (size_t i = 0; ok && i < std::size(kChat); ++i)
    ok = write_bytes(area / (std::to_string(i + 2) + ".msg"), stored_message(kChat[i], now, 0));
  if (!ok) error = "cannot write the messages of " + area.string();
  return ok;
}

// Unlike make_msg_area this makes no directory: the one holding `stem` has to be there already.
bool make_squish_area(const fs::path& stem, const std::tm& now, std::string& error) {
  squish::Error why = squish::Error::none;
  auto base = squish::Base::open(stem.string(), squish::Base::Mode::create, &why);
  if (!base) {
    error = "cannot create the Squish base " + stem.string() + ": " + squish::error_text(why);
    return false;
  }
  // DOS packing: years since 1980 from bit 9, month from bit 5, day below; hours from bit 11,
  // minutes from bit 5, then seconds halved. tm_year counts from 1900 and tm_mon from 0, hence -80
  // and +1. 15 March 2024 gives 44<<9 | 3<<5 | 15 = 22639.
  squish::DosDateTime when{uint16_t((now.tm_year - 80) << 9 | (now.tm_mon + 1) << 5 | now.tm_mday),
                           uint16_t(now.tm_hour << 11 | now.tm_min << 5 | now.tm_sec / 2)};
  for (const SampleMessage& m : kLinux) {
    squish::NewMessage n;
    squish::set_field_text(n.xmsg.from, m.from);
    squish::set_field_text(n.xmsg.to, m.to);
    squish::set_field_text(n.xmsg.subject, m.subject);
    n.xmsg.orig = {1, 234, 1, 0};
    n.xmsg.dest = {1, 234, 56, 0};
    n.xmsg.date_written = when;
    n.xmsg.date_arrived = when;
    std::string date = squish::ftsc_date_text(when);
    squish::set_field_text(n.xmsg.ftsc_date, date);
    // The control line is not part of this text, as it is in stored_message: it goes in separately
    // as n.control, without a CR, and no NUL is added here.
    std::string text = std::string(m.text) + "--- \r" + kOrigin;
    // n.text and n.control only point into `text` and `control`, so both strings must stay alive
    // and unchanged until append returns.
    n.text = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::string control = std::string("\x01MSGID: ") + m.msgid;
    n.control = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(control.data()), control.size());
    if ((why = base->append(n)) != squish::Error::none) {
      error = "cannot write into the Squish base " + stem.string() + ": " + squish::error_text(why);
      return false;
    }
  }
  return true;
}

}  // namespace

bool make_sample_network(const fs::path& dir, const std::string& origin, const std::string& user, uint16_t today,
                         std::string& error) {
  // areas.bbs names the areas by their DOS paths, and the calls further down create them as "chat"
  // and "linux" in this directory. A renamed area has to change in both places.
  const fs::path net = dir / "fidonet";
  std::error_code ec;
  fs::create_directories(net, ec);
  if (ec) {
    error = "cannot create " + net.string() + ": " + ec.message();
    return false;
  }
  // The door reads qwk.cfg from its configuration directory: the number of networks, then a
  // description line and a directory line for each.
  bool ok = util::write_text_file(dir / "door" / "qwk.cfg", std::string("1\nZelvic Echo Net\n") + kSampleNetworkDir + "\n") &&
            util::write_text_file(net / "config.dog",
                                  "; The mailer's configuration: the first address is the board's main address.\n"
                                  "NODE 1:234/56\n") &&
            util::write_text_file(net / "areas.bbs",
                                  origin + "\n"
                                  "; One line per echo area: its directory (or $ and a Squish base), its tag,\n"
                                  "; and the nodes it is exchanged with.\n"
                                  "C:\\FIDONET\\CHAT " + std::string(kSampleMsgArea) + " 1:234/1\n"
                                  "$C:\\FIDONET\\LINUX " + std::string(kSampleSquishArea) + " 1:234/1\n");
  if (!ok) {
    error = "cannot write the sample network's configuration";
    return false;
  }
  const std::tm now = local_now();
  if (!make_msg_area(net / "chat", now, error) || !make_squish_area(net / "linux", now, error)) return false;

  SlotRecord record;
  // The slots carry the same tag constants as the lines of areas.bbs, so that the subscriptions
  // and the areas agree.
  record.slots[0] = AreaSlot{kSampleMsgArea, 0, 1};
  record.slots[1] = AreaSlot{kSampleSquishArea, 0, 1};
  record.saved_date = today;
  return store_slots(net, user, record, error);
}

}  // namespace board
