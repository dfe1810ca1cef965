// Fuzz target over the kit's reader (and, on bases it accepts, its writer).
//
// Input: a 4-byte little-endian length L, then L bytes of .sqd (cut to what is there), then the
// .sqi.  The base lives in memory.  Properties checked beyond "no crash, no read outside a
// buffer" (AddressSanitizer):
//   - in a run of reads (pieces read ahead) every message reads as it does alone, or fails alike;
//   - a change the kit refuses leaves both files byte for byte as they were;
//   - a base the checker finds valid takes an appended message, reads it back, and is still
//     valid afterwards; so it is after removing its first message.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "squish/base.h"
#include "squish/check.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace squish;
  if (size < 4) return 0;
  size_t len = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  len = std::min(len, size - 4);
  MemoryFile sqd(std::vector<uint8_t>(data + 4, data + 4 + len));
  MemoryFile sqi(std::vector<uint8_t>(data + 4 + len, data + size));

  CheckReport report = check_base(sqd, sqi);

  Error why;
  auto base = Base::open(sqd, sqi, Base::Mode::existing, &why);
  if (!base) {
    if (report.valid()) fail("the kit refuses a base the checker finds valid");
    return 0;
  }
  BaseHeader h;
  if (base->header(h) != Error::none) fail("header of an opened base unreadable");
  uint32_t limit = std::min<uint32_t>(h.num_msg, 64);
  for (uint32_t n = 1; n <= limit; ++n) {
    StoredMessage m;
    base->read(n, m);
    uint32_t uid = 0, back = 0;
    if (base->number_to_uid(n, uid) == Error::none) {
      for (UidMatch match : {UidMatch::exact, UidMatch::next, UidMatch::prev}) base->uid_to_number(uid, match, back);
      if (report.valid()) {
        base->uid_to_number(uid, UidMatch::exact, back);
        if (back != n) fail("uid_to_number does not invert number_to_uid on a valid base");
      }
    }
  }
  uint32_t hw = 0;
  base->high_water_number(hw);

  auto alone = Base::open(sqd, sqi, Base::Mode::read_only, &why);
  if (!alone) fail("a base opened once cannot be opened again for reading");
  if (base->begin_reads() != Error::none) fail("a run of reads cannot begin");
  for (uint32_t n = 1; n <= limit; ++n) {
    MessageView in_run;
    StoredMessage by_itself;
    const Error run_e = base->read(n, in_run), alone_e = alone->read(n, by_itself);
    if (run_e != alone_e) fail("a read in a run ends otherwise than a read alone");
    if (run_e != Error::none) continue;
    if (in_run.umsgid != by_itself.umsgid || in_run.frame_ofs != by_itself.frame_ofs ||
        !std::equal(in_run.control.begin(), in_run.control.end(), by_itself.control.begin(), by_itself.control.end()) ||
        !std::equal(in_run.text.begin(), in_run.text.end(), by_itself.text.begin(), by_itself.text.end()))
      fail("a message read in a run differs from the same message read alone");
  }
  base->end_reads();

  const std::vector<uint8_t> before_sqd = sqd.bytes(), before_sqi = sqi.bytes();
  Xmsg x;
  set_field_text(x.from, "Fuzz");
  set_field_text(x.to, "All");
  static const uint8_t kText[] = "fuzzed text\r";
  static const uint8_t kCtrl[] = "\x01MSGID: 1:1/1 1";
  NewMessage msg{x, std::span<const uint8_t>(kCtrl, sizeof kCtrl - 1), std::span<const uint8_t>(kText, sizeof kText - 1)};
  uint32_t number = 0, uid = 0;
  Error e = base->append(msg, &number, &uid);
  if (e != Error::none) {
    if (sqd.bytes() != before_sqd || sqi.bytes() != before_sqi) fail("a refused append changed the base");
    if (report.valid() && e != Error::full) fail("a valid base refused an append");
    return 0;
  }
  if (!report.valid()) return 0;
  StoredMessage back;
  if (base->read(number, back) != Error::none || back.umsgid != uid ||
      back.text != std::vector<uint8_t>(kText, kText + sizeof kText - 1))
    fail("the appended message does not read back");
  CheckReport after = check_base(sqd, sqi);
  if (!after.valid()) {
    for (const auto& p : after.problems) std::fprintf(stderr, "  %s\n", p.c_str());
    fail("an append made a valid base invalid");
  }
  if ((e = base->remove(1)) != Error::none) {
    std::fprintf(stderr, "  %s\n", error_text(e));
    fail("removing message 1 of a valid base failed");
  }
  after = check_base(sqd, sqi);
  if (!after.valid()) {
    for (const auto& p : after.problems) std::fprintf(stderr, "  %s\n", p.c_str());
    fail("a removal made a valid base invalid");
  }
  return 0;
}
