// Debian's crashmail, the *.MSG tosser a board runs beside the door: its settings for a test
// network, packets from an uplink made with crashwrite, its runs, and the packets it exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "echo/fido_msg_header.h"
#include "tests/support/door_harness.h"
#include "tests/support/network_board.h"
#include "util/le.h"

namespace tosser_test {

namespace fs = std::filesystem;

// A shell command's standard output, and its exit code in `status` (-1 when it did not exit).
inline std::string shell(const std::string& command, int* status = nullptr) {
  testing_support::ShellRun r = testing_support::shell(command);
  if (status) *status = r.status;
  return r.out;
}

inline std::string sh_quote(const std::string& s) { return "'" + s + "'"; }
inline std::string sh_quote(const fs::path& p) { return sh_quote(p.string()); }

using testing_support::read_file;

// A test that needs crashmail fails without it.
inline bool have_crashmail() {
  int status = -1;
  shell("command -v crashmail crashwrite crashmaint >/dev/null 2>&1", &status);
  return status == 0;
}
#define REQUIRE_CRASHMAIL() \
  ASSERT_TRUE(tosser_test::have_crashmail()) << "crashmail is not installed (scripts/setup installs it)"

// One message of a type-2 packet.
struct PacketMessage {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0;
  std::string to, from, subject, text;
};
struct Packet {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, orig_zone = 0, dest_zone = 0;
  std::vector<PacketMessage> messages;
  bool whole = false;  // ended by the zero message type
};

inline Packet parse_packet(const std::string& b) {
  Packet p;
  if (b.size() < 58) return p;
  auto at = [&](size_t o) { return util::get16(reinterpret_cast<const uint8_t*>(b.data()) + o); };
  p.orig_node = at(0);
  p.dest_node = at(2);
  p.orig_net = at(20);
  p.dest_net = at(22);
  p.orig_zone = at(34);
  p.dest_zone = at(36);
  size_t o = 58;
  auto text = [&](std::string& out) {
    size_t end = b.find('\0', o);
    if (end == std::string::npos) return false;
    out = b.substr(o, end - o);
    o = end + 1;
    return true;
  };
  while (o + 2 <= b.size()) {
    uint16_t type = at(o);
    if (type == 0) {
      p.whole = true;
      break;
    }
    if (type != 2 || o + 34 > b.size()) break;
    PacketMessage m;
    m.orig_node = at(o + 2);
    m.dest_node = at(o + 4);
    m.orig_net = at(o + 6);
    m.dest_net = at(o + 8);
    m.attribute = at(o + 10);
    o += 14 + 20;  // the fixed part and the date
    if (!text(m.to) || !text(m.from) || !text(m.subject) || !text(m.text)) break;
    p.messages.push_back(m);
  }
  return p;
}

// A crashmail set-up in `dir` for the network 1:234/56 with the uplink 1:234/1.
class Crashmail {
 public:
  Crashmail() = default;
  explicit Crashmail(fs::path prefs) : prefs_(std::move(prefs)) {}
  const fs::path& prefs() const { return prefs_; }
  fs::path dir() const { return prefs_.parent_path(); }

  // Writes settings for the given *.MSG areas (tag, absolute directory), for the node `aka`
  // whose areas go to and come from `link`.
  void configure(const fs::path& dir, const std::vector<std::pair<std::string, fs::path>>& areas, int keep = 0,
                 const std::string& aka = "1:234/56", const std::string& link = "1:234/1") {
    for (const char* sub : {"inbound", "outbound", "packets", "tmp", "netmail", "bad"}) fs::create_directories(dir / sub);
    std::string s = "SYSOP \"Sysop\"\nLOGFILE \"" + (dir / "crashmail.log").string() + "\"\nLOGLEVEL 3\n";
    s += "DUPEFILE \"" + (dir / "dupes").string() + "\" 10000\nDUPEMODE BAD\nDEFAULTZONE 1\n";
    for (auto [key, sub] : {std::pair{"INBOUND", "inbound"}, {"OUTBOUND", "outbound"}, {"TEMPDIR", "tmp"},
                            {"CREATEPKTDIR", "tmp"}, {"PACKETDIR", "packets"}})
      s += std::string(key) + " \"" + (dir / sub).string() + "\"\n";
    s += "STATSFILE \"" + (dir / "stats").string() + "\"\nMSG_HIGHWATER\nAKA " + aka + "\nNODE " + link + " \"\" \"\"\n";
    s += "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + (dir / "netmail").string() + "\"\n";
    s += "AREA \"BAD\" " + aka + " MSG \"" + (dir / "bad").string() + "\"\n";
    for (const auto& [tag, path] : areas) {
      s += "AREA \"" + tag + "\" " + aka + " MSG \"" + path.string() + "\"\nEXPORT " + link + "\n";
      if (keep > 0) s += "KEEPNUM " + std::to_string(keep) + "\n";
    }
    prefs_ = dir / "crashmail.prefs";
    std::ofstream(prefs_) << s;
  }

  // crashmail with these settings; its output (and the exit status in `status`).
  std::string run(const std::string& words, int* status = nullptr) const {
    return shell("timeout 120 crashmail SETTINGS " + sh_quote(prefs_) + " " + words + " 2>&1", status);
  }
  std::string maint(int* status = nullptr) const {
    return shell("timeout 120 crashmaint SETTINGS " + sh_quote(prefs_) + " MAINT 2>&1", status);
  }

  // A packet from the uplink with one echo message, put into the inbound under the next name;
  // with `msgid`, crashwrite gives the message a MSGID.
  void uplink_message(const std::string& area, const std::string& subject, const std::string& text,
                      bool msgid = false) {
    const fs::path work = dir() / "tmp" / ("write" + std::to_string(++written_));
    fs::create_directories(work);
    std::ofstream(work / "text") << text << "\n";
    int status = -1;
    std::string out = shell("crashwrite DIR " + sh_quote(work) +
                                " FROMNAME 'Up Link' FROMADDR 1:234/1 TONAME All TOADDR 1:234/56 SUBJECT " +
                                sh_quote(subject) + " AREA " + area + " ORIGIN 'The uplink' TEXT " +
                                sh_quote(work / "text") + (msgid ? "" : " NOMSGID") + " 2>&1",
                            &status);
    ASSERT_EQ(status, 0) << out;
    for (const auto& e : fs::directory_iterator(work))
      if (e.path().extension() == ".pkt") {
        char name[16];
        std::snprintf(name, sizeof name, "%08x.pkt", written_);
        fs::rename(e.path(), dir() / "inbound" / name);
      }
    fs::remove_all(work);
  }

  // crashmail's SCAN, which must succeed: how often each subject is in the packets it exported
  // (taken away), and its output in `out`. Call it under ASSERT_NO_FATAL_FAILURE.
  void scan(std::map<std::string, int>& exported, std::string& out) const {
    int status = -1;
    out = run("SCAN", &status);
    ASSERT_EQ(status, 0) << out;
    for (const Packet& p : take_packets())
      for (const PacketMessage& m : p.messages) ++exported[m.subject];
  }

  // The packets crashmail made since the last call as they stand (taken away).
  std::vector<std::string> take_packet_files() const {
    std::vector<std::string> out;
    for (const char* sub : {"packets", "outbound"})
      for (const auto& e : fs::recursive_directory_iterator(dir() / sub))
        if (e.is_regular_file() && e.path().extension() == ".pkt") {
          out.push_back(read_file(e.path()));
          fs::remove(e.path());
        }
    return out;
  }

  // The packets crashmail made since the last call (taken away, as the mailer sends them).
  std::vector<Packet> take_packets() const {
    std::vector<Packet> out;
    for (const char* sub : {"packets", "outbound"})
      for (const auto& e : fs::recursive_directory_iterator(dir() / sub))
        if (e.is_regular_file() && e.path().extension() == ".pkt") {
          out.push_back(parse_packet(read_file(e.path())));
          fs::remove(e.path());
        }
    return out;
  }

 private:
  fs::path prefs_;
  unsigned written_ = 0;
};

// The door's settings in its work folder `w` for the network 1:234/56: the *.MSG area SHARED
// (uplink 1:234/1) and the Squish base SQSHARED, both on the drive E: the nodes share.
inline void write_door_network(const fs::path& w) {
  testing_support::write_network(w, {.areas = "E:\\MSGS SHARED 1:234/1\r\n$E:\\SQ\\BASE SQSHARED\r\n"});
}

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// How a whole reply of the door's network (origin text "Origin") ends: its origin line, the NUL.
inline const std::string kWholeEnd = std::string(" * Origin: Origin - (1:234/56)\r") + '\0';

// A stored message's subject and text, and its reply-to field (the mark of 1.msg).
inline std::string stored_subject(const std::string& bytes) {
  if (bytes.size() < echo::FidoMsgHeader::kSize) return {};
  return echo::fido_header_parse(reinterpret_cast<const uint8_t*>(bytes.data())).subject;
}
inline uint16_t stored_reply_to(const std::string& bytes) {
  if (bytes.size() < echo::FidoMsgHeader::kSize) return 0;
  return echo::fido_header_parse(reinterpret_cast<const uint8_t*>(bytes.data())).reply_to;
}

}  // namespace tosser_test
