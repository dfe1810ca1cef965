// Arbitrary bytes as a *.MSG echo area: the tosser's 1.msg, the door's zelvic.msg and a few
// numbered messages, then the marks are read and reconciled and the area is collected into a
// packet from a read pointer the input chooses.  Besides the sanitizers' checks: 1.msg is the
// tosser's and never changes (a null one may be deleted), and the packet holds whole 128-byte blocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "echo/fido_msg_header.h"
#include "tests/support/door_harness.h"
#include "host/link.h"
#include "qwk/echo_collect.h"
#include "echo/hwm.h"
#include "run/door.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

struct Board {
  Board() : h(host::kBuild70) {
    d = &h.start();
    area = h.workdir() / "echo" / "area";
    echo::AreaEntry e;
    e.path = "ECHO\\AREA";
    e.tag = "AREA";
    d->areas.entries = {e};
    d->areas.area_count = 1;
  }
  testing_support::DoorHarness h;
  run::Door* d = nullptr;
  fs::path area;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board;
  run::Door& d = *board->d;
  FuzzedDataProvider in(data, size);
  fs::remove_all(board->area);
  fs::create_directories(board->area);
  // The marks stay small: a mark of 60,000 is read as well as one of 60, but the collection
  // would then look at every number up to it.
  auto small_mark = [](std::string b) {
    constexpr size_t at = echo::FidoMsgHeader::kReplyToAt;
    if (b.size() >= at + 2) {
      b[at] = char(b[at] & 0x3F);
      b[at + 1] = 0;
    }
    return b;
  };
  const bool with_tosser_mark = in.ConsumeBool();
  const std::string tosser = small_mark(in.ConsumeRandomLengthString(400));
  if (with_tosser_mark) testing_support::write_file(board->area / "1.msg", tosser);
  if (in.ConsumeBool())
    testing_support::write_file(board->area / "zelvic.msg", small_mark(in.ConsumeRandomLengthString(400)));
  const int messages = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < messages; ++i) {
    const unsigned number = in.ConsumeIntegralInRange<unsigned>(2, 12);
    testing_support::write_file(board->area / (std::to_string(number) + ".msg"), in.ConsumeRandomLengthString(2000));
  }
  const uint16_t pointer = in.ConsumeIntegral<uint16_t>();
  d.areas.entries[0].high_msg = 0;

  echo::hwm_read(d, "ECHO\\AREA", echo::HwmMark::tosser);
  echo::hwm_read(d, "ECHO\\AREA", echo::HwmMark::door);
  echo::msg_scan_highest(d, "ECHO\\AREA");
  const fs::path packet = board->h.workdir() / "qwk" / "messages.dat";
  fs::create_directories(packet.parent_path());
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(packet.c_str(), "w+b"), std::fclose);
    try {
      qwk::collect_msg_area(d, out.get(), qwk::echo_reader(d), 0, pointer, 65);
    } catch (const host::DoorExit&) {
    }
  }
  // A 1.msg shorter than a header is a null message the scan may delete; else it stays as it is.
  const bool kept = fs::exists(board->area / "1.msg");
  if (with_tosser_mark && (kept ? read_file(board->area / "1.msg") != tosser : tosser.size() >= echo::FidoMsgHeader::kSize)) {
    std::fprintf(stderr, "the door changed the tosser's 1.msg\n");
    std::abort();
  }
  if (!with_tosser_mark && fs::exists(board->area / "1.msg")) {
    std::fprintf(stderr, "the door made the tosser's 1.msg\n");
    std::abort();
  }
  if (fs::file_size(packet) % 128 != 0) {
    std::fprintf(stderr, "the packet holds a part of a block\n");
    std::abort();
  }
  return 0;
}
