// Arbitrary bytes as a network's CONFIG.DOG, areas.bbs and an area's access list.  The input is
// split at the bytes 00 FF: what comes before the first is the mailer configuration, then the
// areas file, then the access list (a part that is missing gets the whole input).  Besides the sanitizers' checks: the tables stay
// within their limits and hold only what the readers may store.
//
// The kit stays stopped, so that no Squish base is made wherever a fuzzed path points; the
// reader's test of such a line is covered by the unit tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/door_harness.h"
#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/mailer_config.h"
#include "host/build.h"
#include "run/networks.h"
#include "run/user_areas.h"

namespace {

namespace fs = std::filesystem;

struct Board {
  Board() : h(host::kBuild70) {
    unsetenv("ZELVECHO");
    fs::create_directories(h.workdir() / "net");
    fs::create_directories(h.workdir() / "fido" / "area1");
    door = &h.start();
    door->kit.started = false;  // attempted already: the readers cannot start it again
    door->networks.slots[0].net_path = "net\\";
    door->networks.count = 1;
  }
  testing_support::DoorHarness h;
  run::Door* door = nullptr;
};

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void write(const fs::path& p, const std::string& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board;
  run::Door& d = *board->door;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t split = bytes.find(std::string("\0\xff", 2));
  std::string config = split == std::string::npos ? bytes : bytes.substr(0, split);
  std::string areas = split == std::string::npos ? bytes : bytes.substr(split + 2);
  size_t split2 = split == std::string::npos ? std::string::npos : areas.find(std::string("\0\xff", 2));
  std::string access = split2 == std::string::npos ? bytes : areas.substr(split2 + 2);
  if (split2 != std::string::npos) areas.resize(split2);
  write(board->h.workdir() / "fido" / "area1" / "zelvic.acc", access);
  write(board->h.workdir() / "net" / "config.dog", config);
  write(board->h.workdir() / "net" / "areas.bbs", areas);

  uint16_t count = run::load_network_areas(d, 0);

  check(d.mailer.address_count >= 0 && d.mailer.address_count <= echo::kMaxAddresses, "address count");
  check(d.areas.area_count >= 0 && d.areas.area_count <= echo::kMaxAreas, "area count");
  check(size_t(d.areas.area_count) == d.areas.entries.size(), "entries and count");
  check(count == 0 || count == uint16_t(d.areas.area_count), "the network's count");
  check(d.areas.origin_text.size() <= echo::kOriginWidth, "origin width");
  for (const auto& a : d.areas.entries) {
    check(!a.path.empty() && !a.tag.empty(), "empty path or tag");
    for (char c : a.path + a.tag) check(!(c >= 'a' && c <= 'z'), "lower case stored");
    // An area kept in its place while it cannot be used says so; a usable one is a directory.
    check(a.squish() || !a.usable || fs::is_directory(d.fs.resolve(a.path)), "usable area that is no directory");
    check(a.local <= 1 && a.real_names <= 1 && a.private_allowed <= 1, "flag values");
  }
  const int granted = run::area_access_granted(d, "fido\\area1");
  check(granted == 0 || granted == 1, "access answer");
  board->h.host().caller().clear();
  return 0;
}
