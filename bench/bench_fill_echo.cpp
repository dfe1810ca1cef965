// Fills the sample network of a board made by `zelvic-host init DIR` for the echo download
// benchmark (scripts/bench-echo): N stored messages (*.MSG files, lower-case N.msg with the
// 190-byte header, 2.msg onwards; 1.msg holds the tosser's mark) spread evenly over A area
// directories, and one Squish base of M messages, each with about S bytes of text in lines of
// at most 72 characters, kludge lines, tear and origin lines.  The network's areas.bbs is
// rewritten to list only these areas, and the caller's area slots to select all of them with
// read pointer 0 (every message is new), stored with today's date.
//
//   bench_fill_echo DIR [--msg N] [--msg-areas A] [--first F] [--squish M] [--size S] [--user NAME]
//
// --first F: each area's stored messages are numbered from F on (as in an area whose older
// messages the tosser's maintenance deleted): a caller with pointer 0 meets F - 2 numbers without
// a file first.
//
// Defaults: 10000 stored messages in 10 areas from 2.msg on, a base of 100000 messages, 2048 bytes, Sysop.
// The areas are BENCH_MSG_01 ... in fidonet/bench01 ... (C:\FIDONET\BENCH01) and BENCH_SQUISH,
// the base fidonet/benchsq.sqd/.sqi ($C:\FIDONET\BENCHSQ).  Prints "key value" lines: the
// counts, the bytes of message text, the bytes of the files written and the time it took.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>

#include "bench/bench_random.h"
#include "bench/bench_text.h"
#include "board/data/area_slots.h"
#include "echo/fido_msg_header.h"
#include "squish/base.h"
#include "squish/format.h"
#include "util/clock.h"
#include "util/datestamp.h"
#include "util/text_file.h"

namespace fs = std::filesystem;

namespace {

using bench::Random;

const char* const kWords[] = {
    "the",     "of",       "and",     "a",       "to",      "in",      "is",      "you",     "that",    "it",
    "he",      "was",      "for",     "on",      "are",     "as",      "with",    "his",     "they",    "I",
    "at",      "be",       "this",    "have",    "from",    "or",      "one",     "had",     "by",      "word",
    "but",     "not",      "what",    "all",     "were",    "we",      "when",    "your",    "can",     "said",
    "echo",    "tosser",   "mailer",  "nodelist", "point",  "hub",     "netmail", "poll",    "crash",   "hold",
    "modem",   "baud",     "packet",  "reader",  "offline", "mail",    "board",   "sysop",   "door",    "reply",
    "zmodem",  "protocol", "line",    "call",    "caller",  "night",   "weekend", "program", "version", "setup"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kNames[] = {"Ann Whitlow", "Bert Kessler", "Carla Ruiz",  "Dan Oyelaran", "Edith Marsh",
                              "Frank Lutz",  "Gina Palermo", "Hal Brennan", "Irene Sato",   "Jack Mercer"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// About `size` bytes of text, some opening with a quoted line.
std::string message_text(Random& r, size_t size) {
  return bench::message_text(r, size, {kWords, [](Random&) { return std::string(" XX> "); }});
}

struct Options {
  std::string dir;
  long msg = 10000;
  int msg_areas = 10;
  long first = 2;
  long squish = 100000;
  long size = 2048;
  std::string user = "Sysop";
};

bool parse(int argc, char** argv, Options& o) {
  const bool known = bench::parse_fill_args(argc, argv, o.dir, [&](const std::string& arg, const std::string& v) {
    if (arg == "--msg") o.msg = std::atol(v.c_str());
    else if (arg == "--msg-areas") o.msg_areas = std::atoi(v.c_str());
    else if (arg == "--first") o.first = std::atol(v.c_str());
    else if (arg == "--squish") o.squish = std::atol(v.c_str());
    else if (arg == "--size") o.size = std::atol(v.c_str());
    else if (arg == "--user") o.user = v;
    else return false;
    return true;
  });
  // A *.MSG area numbers its messages in 16 bits (2.msg to 65535.msg).
  return known && o.msg >= 0 && o.squish >= 0 && o.size >= 64 && o.msg_areas >= 1 && o.msg_areas <= 99 &&
         o.first >= 2 && o.msg / o.msg_areas + o.first <= 65535;
}

std::string two_digits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The i-th of n messages is dated in the last two days, oldest first.
std::time_t written_at(long i, long n) {
  const std::time_t now = std::time(nullptr);
  return now - 2 * 86400 + (n > 0 ? std::time_t(2 * 86400.0 * double(i) / double(n)) : 0);
}

std::string msgid(long serial) {
  char text[48];
  std::snprintf(text, sizeof text, "MSGID: 1:234/1 %08lx", 0x10000000ul + unsigned(serial));
  return text;
}

const char kOrigin[] = " * Origin: Linux Echo Hub (1:234/1)\r";

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out.flush());
}

// A stored message: the 190-byte header, then kludge lines, the text, tear, origin and SEEN-BY.
std::string stored_message(Random& r, long serial, const std::tm& when, size_t size, const std::string& user) {
  echo::FidoMsgHeader h;
  h.from = kNames[r.below(kNameCount)];
  h.to = r.below(20) == 0 ? user : "All";
  h.subject = std::string(kWords[40 + r.below(kWordCount - 40)]) + " talk #" + std::to_string(serial);
  h.date_time = echo::fido_date_field(when);
  h.dest_node = 56;  // the sample board
  h.orig_node = 1;
  h.orig_net = 234;
  h.dest_net = 234;
  std::string out = echo::fido_header_string(h);
  out += "\x01" + msgid(serial) + "\r\x01PID: Hub 1.0\r";
  out += message_text(r, size);
  out += "--- \r";
  out += kOrigin;
  out += "SEEN-BY: 234/1 56\r\x01PATH: 234/1\r";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: bench_fill_echo DIR [--msg N] [--msg-areas A] [--first F] [--squish M] [--size S] [--user NAME]\n"
                 "       (at most 65533 stored messages an area, 1 to 99 areas, S at least 64)\n";
    return 2;
  }
  const fs::path net = fs::path(o.dir) / "fidonet";
  if (!fs::is_directory(net)) {
    std::cerr << "bench_fill_echo: " << net << " is missing (make the board with zelvic-host init)\n";
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  Random r{0x0ec40123u};
  uint64_t text_bytes = 0, file_bytes = 0;

  // The stored messages, area by area; the remainder goes to the first areas.
  std::string areas_bbs = "Zelvic Sample Board, Springfield ! " + o.user +
                          "\n; The echo benchmark's areas: stored messages, then one Squish base.\n";
  long serial = 0;
  for (int a = 1; a <= o.msg_areas; ++a) {
    const std::string name = "bench" + two_digits(a);
    const fs::path area = net / name;
    std::error_code ec;
    fs::remove_all(area, ec);
    fs::create_directories(area, ec);
    if (ec) {
      std::cerr << "bench_fill_echo: cannot make " << area << ": " << ec.message() << "\n";
      return 1;
    }
    const long count = o.msg / o.msg_areas + (a <= o.msg % o.msg_areas ? 1 : 0);
    for (long i = 0; i < count; ++i, ++serial) {
      const std::string m = stored_message(r, serial, local_time(written_at(serial, o.msg)), size_t(o.size), o.user);
      text_bytes += m.size() - echo::FidoMsgHeader::kSize;
      file_bytes += m.size();
      if (!write_file(area / (std::to_string(i + o.first) + ".msg"), m)) {
        std::cerr << "bench_fill_echo: cannot write into " << area << "\n";
        return 1;
      }
    }
    // The tosser's mark: it has scanned out up to the last message.
    echo::FidoMsgHeader mark;
    mark.reply_to = uint16_t(count + o.first - 1);
    if (!write_file(area / "1.msg", echo::fido_header_string(mark))) {
      std::cerr << "bench_fill_echo: cannot write " << area / "1.msg" << "\n";
      return 1;
    }
    areas_bbs += "C:\\FIDONET\\BENCH" + two_digits(a) + " BENCH_MSG_" + two_digits(a) + " 1:234/1\n";
  }

  // The Squish base, made anew.
  const fs::path stem = net / "benchsq";
  {
    std::error_code ec;
    fs::remove(stem.string() + ".sqd", ec);
    fs::remove(stem.string() + ".sqi", ec);
    squish::Error why = squish::Error::none;
    auto base = squish::Base::open(stem.string(), squish::Base::Mode::create, &why);
    if (!base) {
      std::cerr << "bench_fill_echo: cannot create the Squish base: " << squish::error_text(why) << "\n";
      return 1;
    }
    for (long i = 0; i < o.squish; ++i) {
      const std::tm when = local_time(written_at(i, o.squish));
      squish::DosDateTime stamp{uint16_t((when.tm_year - 80) << 9 | (when.tm_mon + 1) << 5 | when.tm_mday),
                                uint16_t(when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec / 2)};
      squish::NewMessage n;
      squish::set_field_text(n.xmsg.from, kNames[r.below(kNameCount)]);
      squish::set_field_text(n.xmsg.to, r.below(20) == 0 ? o.user : "All");
      squish::set_field_text(n.xmsg.subject,
                             std::string(kWords[40 + r.below(kWordCount - 40)]) + " base #" + std::to_string(i));
      n.xmsg.orig = {1, 234, 1, 0};
      n.xmsg.dest = {1, 234, 56, 0};
      n.xmsg.date_written = stamp;
      n.xmsg.date_arrived = stamp;
      squish::set_field_text(n.xmsg.ftsc_date, squish::ftsc_date_text(stamp));
      const std::string control = "\x01" + msgid(serial++) + "\x01PID: Hub 1.0";
      const std::string text = message_text(r, size_t(o.size)) + "--- \r" + kOrigin + "SEEN-BY: 234/1 56\r";
      n.control = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(control.data()), control.size());
      n.text = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      text_bytes += text.size();
      if ((why = base->append(n)) != squish::Error::none) {
        std::cerr << "bench_fill_echo: message " << i << " could not be stored: " << squish::error_text(why) << "\n";
        return 1;
      }
    }
  }
  std::error_code ec;
  file_bytes += fs::file_size(stem.string() + ".sqd", ec) + fs::file_size(stem.string() + ".sqi", ec);
  areas_bbs += "$C:\\FIDONET\\BENCHSQ BENCH_SQUISH 1:234/1\n";
  if (!util::write_text_file(net / "areas.bbs", areas_bbs)) {
    std::cerr << "bench_fill_echo: cannot write the areas file\n";
    return 1;
  }

  // The caller's slots: exactly these areas, all selected, nothing read yet.
  util::SystemClock clock;
  util::DateStamp now;
  util::datestamp_now(now, clock);
  board::SlotRecord record;
  for (int a = 1; a <= o.msg_areas; ++a) record.slots[size_t(a - 1)] = board::AreaSlot{"BENCH_MSG_" + two_digits(a), 0, 1};
  record.slots[size_t(o.msg_areas)] = board::AreaSlot{"BENCH_SQUISH", 0, 1};
  record.saved_date = now.day_number;
  std::string error;
  if (!board::store_slots(net, o.user, record, error)) {
    std::cerr << "bench_fill_echo: " << error << "\n";
    return 1;
  }

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "msg_messages " << o.msg << "\nmsg_areas " << o.msg_areas << "\nsquish_messages " << o.squish
            << "\ntext_bytes " << text_bytes << "\nfile_bytes " << file_bytes << "\nfill_seconds " << seconds << "\n";
  return 0;
}
