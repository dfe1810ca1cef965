// Writes the fuzz target's seed inputs: small bases made by the kit, and slices of the real base
// when its stem is given.   make_seeds OUTDIR [FIXTURE_STEM]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "squish/base.h"

using namespace squish;

namespace {

void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& sqd,
          const std::vector<uint8_t>& sqi) {
  std::vector<uint8_t> out(4);
  // Low byte first: a .sqd of 564 bytes gives 34 02 00 00.
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(sqd.size() >> (8 * i));
  out.insert(out.end(), sqd.begin(), sqd.end());
  out.insert(out.end(), sqi.begin(), sqi.end());
  std::ofstream f(dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// The result's spans point into ctrl and text, which are temporaries in the calls below, so it
// must be used within the same full expression, as append(message(...)) does.
NewMessage message(Xmsg& x, const std::string& to, const std::string& ctrl, const std::string& text) {
  set_field_text(x.from, "Seed");
  set_field_text(x.to, to);
  set_field_text(x.subject, "seed");
  return {x, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ctrl.data()), ctrl.size()),
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR [FIXTURE_STEM]\n");
    return 2;
  }
  std::string dir = argv[1];
  {
    MemoryFile d, i;
    Base::open(d, i, Base::Mode::create, nullptr);
    save(dir, "empty", d.bytes(), i.bytes());
  }
  {
    MemoryFile d, i;
    auto b = Base::open(d, i, Base::Mode::create, nullptr);
    Xmsg x;
    b->append(message(x, "All", "\x01MSGID: 2:5020/9999 65a5253c", "Hello, world!\r"));
    save(dir, "one", d.bytes(), i.bytes());
  }
  {
    MemoryFile d, i;
    auto b = Base::open(d, i, Base::Mode::create, nullptr);
    // The texts are 50, 90, 130, 170 and 210 bytes; messages 2 and 4 have no control data and
    // message 3 is marked read.
    for (int n = 0; n < 5; ++n) {
      Xmsg x;
      x.attr = n == 2 ? kAttrRead : 0;
      b->append(message(x, n % 2 ? "Sysop" : "All", n % 2 ? "" : "\x01PID: x", std::string(50 + 40 * n, 'a' + n)));
    }
    // The higher number goes first, because a removal shifts the numbers after it: after remove(2)
    // the former message 4 would be number 3.
    b->remove(4);
    b->remove(2);
    save(dir, "deleted", d.bytes(), i.bytes());
  }
  if (argc > 2) {
    Error why;
    auto real = Base::open(argv[2], Base::Mode::read_only, &why);
    if (!real) {
      std::fprintf(stderr, "cannot open %s: %s\n", argv[2], error_text(why));
      return 1;
    }
    MemoryFile d, i;
    auto b = Base::open(d, i, Base::Mode::create, nullptr);
    // Goes through append, so the copy is a whole base of its own; fewer than three readable
    // messages end the run with status 1.
    for (uint32_t n = 1; n <= 3; ++n) {
      StoredMessage m;
      if (real->read(n, m) != Error::none) return 1;
      b->append({m.xmsg, m.control, m.text});
    }
    save(dir, "real-three", d.bytes(), i.bytes());
    // The real base's first 4 KiB and index records: its header counts far more than is there.
    std::vector<uint8_t> sqd(4096), sqi(36);
    real->sqd().read_at(0, sqd);
    // 36 bytes are three index records of 12.
    real->sqi().read_at(0, sqi);
    save(dir, "real-slice", sqd, sqi);
  }
  return 0;
}
