// A board with two networks for the echo posting tests.  The first, "Fido Net" at 1:234/56 with
// a 100-character origin text, has the areas MSGA (conference 65), LOC with LOCAL (66), PRIV with
// PRIVATE=N (67), REALA with REAL=Y (68), the Squish bases SQA (69) and SQLOC with LOCAL (70);
// the second, "Other Net" at 2:5/7, has OTHER (71).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "rep/dispatch.h"
#include "echo/fido_msg_header.h"
#include "tests/support/post_packet.h"
#include "tests/support/rep_packet.h"
#include "util/le.h"

namespace echo_post_test {

namespace fs = std::filesystem;
using testing_support::write_file;
using upload_test::kE;
using upload_test::Reply;

inline const std::string kOrigin(100, 'O');
// The door's tear line, and its origin line with kOrigin cut to fit 78 characters (11 + 54 + 13).
inline const std::string kTear = "\r--- ZelvicQWK V2.17n\r";
inline const std::string kOriginLine = " * Origin: " + std::string(54, 'O') + " - (1:234/56)\r";

using testing_support::read_file;

inline std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// The text of a stored *.MSG file as the format lays it out, read from its bytes: the control
// lines that begin it (each 0x01 up to its CR, without the CR), the rest up to its NUL, and
// whether a NUL ends the file.
struct StoredText {
  std::vector<std::string> kludges;
  std::string body;
  bool nul_ended = false;
};
inline StoredText stored_text(const std::string& file_bytes) {
  StoredText t;
  if (file_bytes.size() < 190) return t;
  std::string text = file_bytes.substr(190);
  t.nul_ended = !text.empty() && text.back() == '\0' && text.find('\0') == text.size() - 1;
  text = text.substr(0, text.find('\0'));
  size_t at = 0;
  while (at < text.size() && text[at] == '\x01') {
    const size_t end = text.find('\r', at);
    if (end == std::string::npos) break;
    t.kludges.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  t.body = text.substr(at);
  return t;
}
// Message `number` of a Squish base read from its files at the format's offsets: the index
// record gives the frame; the frame header the lengths; the header, control information and
// text follow it.
struct RawSquishMessage {
  bool found = false;
  uint32_t uid = 0, reply_to = 0;
  std::vector<uint32_t> replies;
  std::string control, text;
};
inline RawSquishMessage raw_squish_message(const fs::path& stem, uint32_t number) {
  RawSquishMessage m;
  const std::string sqi = read_file(fs::path(stem.string() + ".sqi"));
  const std::string sqd = read_file(fs::path(stem.string() + ".sqd"));
  auto at = [](const std::string& b, size_t o) { return util::get32(reinterpret_cast<const uint8_t*>(b.data()) + o); };
  const size_t record = size_t(number - 1) * 12;
  if (number == 0 || sqi.size() < record + 12) return m;
  const size_t frame = at(sqi, record);
  if (frame + 28 + 238 > sqd.size()) return m;
  const uint32_t msg_length = at(sqd, frame + 16), control_length = at(sqd, frame + 20);
  const size_t xmsg = frame + 28;
  if (msg_length < 238 + control_length || xmsg + msg_length > sqd.size()) return m;
  m.found = true;
  m.uid = at(sqi, record + 4);
  m.reply_to = at(sqd, xmsg + 174);
  for (size_t i = 0; i < 9; ++i) m.replies.push_back(at(sqd, xmsg + 178 + 4 * i));
  m.control = sqd.substr(xmsg + 238, control_length);
  m.text = sqd.substr(xmsg + 238 + control_length, msg_length - 238 - control_length);
  return m;
}

// The value of the control line `keyword` ("MSGID"), or "" without one.
inline std::string kludge_value(const std::vector<std::string>& kludges, const std::string& keyword) {
  for (const std::string& k : kludges)
    if (k.rfind("\x01" + keyword + ": ", 0) == 0) return k.substr(keyword.size() + 3);
  return "";
}

// A stored message of `size` bytes with the reply-to field `reply_to`.
inline void write_msg(const fs::path& p, uint16_t reply_to = 0, size_t size = 300) {
  echo::FidoMsgHeader h;
  h.from = "Someone";
  h.reply_to = reply_to;
  std::string bytes = echo::fido_header_string(h);
  bytes.resize(std::max(size, bytes.size()), 'x');
  write_file(p, bytes);
}

inline uint16_t reply_to_of(const fs::path& p) {
  std::string b = read_file(p);
  if (b.size() < 190) return 0xFFFF;
  return echo::fido_header_parse(reinterpret_cast<const uint8_t*>(b.data())).reply_to;
}

inline std::string area_lines(const std::string& squish_dir = "echo\\sq") {
  return kOrigin + "\r\n"
         "echo\\msga MSGA\r\n"
         "echo\\loc LOC 1:234/1 LOCAL\r\n"
         "echo\\priv PRIV\r\nPRIVATE=N\r\n"
         "echo\\real REALA\r\nREAL=Y\r\n"
         "$" + squish_dir + "\\base SQA\r\n"
         "$" + squish_dir + "\\loc SQLOC LOCAL\r\n";
}

class EchoBoard : public ::testing::Test {
 protected:
  fs::path w() { return h.workdir(); }
  fs::path area(const std::string& name) { return w() / "echo" / name; }

  void make_board() {
    unsetenv("ZELVECHO");
    for (const char* dir : {"cfg", "net1", "net2", "echo/msga", "echo/loc", "echo/priv", "echo/real", "echo/sq",
                            "echo/other"})
      fs::create_directories(w() / dir);
    write_file(w() / "cfg" / "qwk.cfg", "2\r\nFido Net\r\nnet1\r\nOther Net\r\nnet2\r\n");
    write_file(w() / "net1" / "CONFIG.DOG", "NODE 1:234/56\r\n");
    write_file(w() / "net1" / "areas.bbs", area_lines());
    write_file(w() / "net2" / "CONFIG.DOG", "NODE 2:5/7\r\n");
    write_file(w() / "net2" / "areas.bbs", "Other origin\r\necho\\other OTHER\r\n");
  }
  run::Door& start() {
    make_board();
    run::Door& d = h.start({"cfg"});
    EXPECT_EQ(d.networks.slots[0].net_area_count, 6);
    EXPECT_EQ(d.networks.slots[1].net_area_count, 1);
    mark = h.host().screen().size();
    return d;
  }
  rep::Dispatch post(const std::vector<Reply>& replies) {
    mark = h.host().screen().size();
    return upload_test::post_packet(h, replies);
  }
  // What the caller saw during the last post().
  std::string screen() { return h.host().screen().substr(mark); }
  size_t count(const std::string& text) { return testing_support::count(screen(), text); }
  static Reply reply(uint16_t conference, const std::string& subject, const std::string& text = "",
                     char status = ' ') {
    Reply r;
    r.status = status;
    r.conference = conference;
    r.to = "Ann";
    r.subject = subject;
    r.text = text;
    return r;
  }

  testing_support::DoorHarness h{host::kBuild70};
  size_t mark = 0;
};

}  // namespace echo_post_test
