/*
 * Copies a numbered bulletin in blocks to its packet name and removes the copy if any step failed.
 */
#include "qwk/bulletin_copy.h"

#include <cstdio>
#include <filesystem>

#include "run/door.h"

namespace qwk {

std::string bulletin_copy_name(int number) { return "BLT-0." + std::to_string(number - 1); }

bool bulletin_copy(host::DoorIo d, int number) {
  std::FILE* in = std::fopen(d.fs.resolve("bulletin." + std::to_string(number)).c_str(), "rb");
  if (!in) return false;
  std::filesystem::path copy_path = d.fs.resolve(bulletin_copy_name(number));
  std::FILE* out = std::fopen(copy_path.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buf[8192];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) ok = false;
  // fread answers 0 at the end of the file and on an error alike; ferror tells them apart.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // Buffered bytes may be written only now, so a full disk can first show here.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(copy_path, ec);
  }
  return ok;
}

}  // namespace qwk
