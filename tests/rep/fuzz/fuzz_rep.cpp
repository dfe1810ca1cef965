// Arbitrary bytes as a reply file and as an uploaded archive.  The first byte chooses whether the
// file begins with the board's own BBS ID block (so that the replies behind it are dispatched)
// or is taken as it stands.  Besides the sanitizers' checks: the door must write nothing into its
// working directory, whatever the replies hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tests/support/door_harness.h"
#include "host/link.h"
#include "rep/dispatch.h"
#include "rep/posted_digest.h"
#include "util/zip_listing.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(dir).string());
  return out;
}

struct Board {
  Board() : h(host::kBuild70) {
    h.host().mail()->set_folder(0, "General");
    h.host().mail()->set_folder(1, "Second");
    h.host().core().publish_folders(h.host().mail()->folders());
    h.start();
    before = tree(h.workdir());
  }
  testing_support::DoorHarness h;
  std::set<std::string> before;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  util::zip_listing(bytes, 0, bytes.size());

  if (!bytes.empty() && (bytes[0] & 1)) {
    std::string id = "TESTBBS";
    id.resize(128, ' ');
    bytes = id + bytes.substr(1);
  }
  fs::path file = board->h.workdir() / "fuzz.in";
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), out.get());
  }
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    try {
      rep::rep_post_replies(*board->h.door(), in.get());
    } catch (const host::DoorExit&) {
      // A caller lost while the replies are posted ends the door.
    }
  }
  fs::remove(file);
  // The caller's record of posted replies is the one file the dispatcher writes.
  std::set<std::string> after = tree(board->h.workdir());
  after.erase(board->h.door()->fs.resolve(rep::posted_file_name(*board->h.door())).lexically_relative(board->h.workdir()).string());
  if (after != board->before) {
    std::fprintf(stderr, "the dispatcher wrote into the door's working directory\n");
    std::abort();
  }
  return 0;
}
