// Arbitrary bytes as the replies of a reply file on a board with an echo network: a *.MSG area
// (conference 65), a LOCAL one (66), one with PRIVATE=N (67) and a Squish base (68).  The reply
// file begins with the board's BBS ID, so every reply is dispatched, and echo conferences go down
// the echo path.  Besides the sanitizers' checks: the tosser's 1.msg never changes, no temporary
// file of a post stays behind, and every numbered message the door made is whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "echo/fido_msg_header.h"
#include "tests/support/door_harness.h"
#include "tests/support/network_board.h"
#include "host/link.h"
#include "rep/dispatch.h"

namespace {

namespace fs = std::filesystem;

using testing_support::read_file;

const std::string kTosserMark = [] {
  echo::FidoMsgHeader h;
  h.from = "Tosser";
  h.reply_to = 3;  // its mark: 3
  return echo::fido_header_string(h) + std::string(1, '\0');
}();

struct Board {
  Board() : h(host::kBuild70) {
    testing_support::write_network(h.workdir(), {.origin = "Fuzz board",
                                                 .areas = "echo\\msga MSGA 1:234/1\r\necho\\loc LOC LOCAL\r\n"
                                                          "echo\\priv PRIV\r\nPRIVATE=N\r\n$echo\\sq\\base SQA\r\n"});
    fresh_areas();
    h.start({"cfg"});
  }
  fs::path echo() { return h.workdir() / "echo"; }
  void fresh_areas() {
    fs::remove_all(echo());
    for (const char* dir : {"msga", "loc", "priv", "sq"}) fs::create_directories(echo() / dir);
    testing_support::write_file(echo() / "msga" / "1.msg", kTosserMark);
  }
  testing_support::DoorHarness h;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board;
  board->fresh_areas();
  std::string id = "TESTBBS";
  id.resize(128, ' ');
  const std::string bytes = id + std::string(reinterpret_cast<const char*>(data), size);
  const fs::path file = board->h.workdir() / "fuzz.in";
  testing_support::write_file(file, bytes);
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    try {
      rep::rep_post_replies(*board->h.door(), in.get());
    } catch (const host::DoorExit&) {
    }
  }
  fs::remove(file);
  if (read_file(board->echo() / "msga" / "1.msg") != kTosserMark) {
    std::fprintf(stderr, "the door changed the tosser's 1.msg\n");
    std::abort();
  }
  for (const char* dir : {"msga", "loc", "priv"})
    for (const auto& e : fs::directory_iterator(board->echo() / dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
        std::fprintf(stderr, "a post left %s behind\n", name.c_str());
        std::abort();
      }
      if (name == "1.msg" || name == "zelvic.msg") continue;
      const std::string b = read_file(e.path());
      const bool local = std::string(dir) == "loc";
      const std::string end = std::string(local ? "" : "\r * Origin: Fuzz board - (1:234/56)\r") + '\0';
      if (b.size() < echo::FidoMsgHeader::kSize + end.size() || b.compare(b.size() - end.size(), end.size(), end) != 0) {
        std::fprintf(stderr, "%s/%s is not a whole message\n", dir, name.c_str());
        std::abort();
      }
      // The text: CR-ended lines, one NUL at its end, and the door's MSGID the only line that
      // begins with one, whatever the caller wrote.
      const std::string text = b.substr(echo::FidoMsgHeader::kSize);
      if (text.find('\n') != std::string::npos || text.find('\0') != text.size() - 1 ||
          text.rfind("\x01MSGID: ", 0) != 0 || text.find("\r\x01MSGID:") != std::string::npos) {
        std::fprintf(stderr, "%s/%s holds a line feed, a NUL or a MSGID not of the door's\n", dir, name.c_str());
        std::abort();
      }
    }
  // The replies the door kept in mail\unposted go, so that the folder does not grow.
  fs::remove_all(board->h.workdir() / "mail" / "unposted");
  return 0;
}
