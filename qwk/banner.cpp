/*
 * Builds the space-padded text block that opens messages.dat and writes it out.
 */
#include "qwk/banner.h"

#include <cstring>
#include <string_view>

namespace qwk {

namespace {
constexpr std::string_view kBanner = "Produced by Zelvic QWK Mail Door.  Packed on Linux for reading offline.";
// Guards the memcpy below, which would run past the block if the text were longer.
static_assert(kBanner.size() <= kQwkBlockSize);
}  // namespace

QwkBlock qwk_banner_block() {
  QwkBlock block;
  block.fill(' ');
  std::memcpy(block.data(), kBanner.data(), kBanner.size());
  return block;
}

bool qwk_write_banner(std::FILE* out) {
  QwkBlock block = qwk_banner_block();
  return std::fwrite(block.data(), 1, block.size(), out) == block.size();
}

}  // namespace qwk
