// A piece of a base's data file read ahead in a run of reads: messages that lie one after another
// in the file come out of one large read instead of three small ones each, and are shown in place.
//
// A piece is used only under the base header it was read under, byte for byte, and only in the
// run of reads it was read in: the run's shared lock keeps every writer that locks away from the
// frames meanwhile, and any change of the index by any writer changes the header.  A writer that
// takes no lock and rewrites a message in place while the run reads past it gives the message as
// it was when the piece was read, as a read a moment earlier would have.  Every frame found in a
// piece is checked as a frame read alone is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "squish/format.h"
#include "squish/storage.h"

namespace squish {

// Bytes read from a base, kept alive by whoever shows them.
using HeldBytes = std::shared_ptr<const std::vector<uint8_t>>;

class ReadAhead {
 public:
  static constexpr uint32_t kPieceBytes = 64 * 1024;

  // Reads `length` bytes of `sqd` at `at` as the piece, under the header `raw`; false (and no
  // piece) when the read fails.
  bool fill(File& sqd, const std::array<uint8_t, kBaseHeaderSize>& raw, uint64_t at, uint32_t length);
  void drop() { valid_ = false; }

  // The bytes [at, at + length) when the piece read under `raw` holds them all.
  std::optional<std::span<const uint8_t>> find(const std::array<uint8_t, kBaseHeaderSize>& raw, uint64_t at, uint64_t length) const;
  // What keeps the piece's bytes alive for a view into them.
  HeldBytes held() const { return bytes_; }

 private:
  std::array<uint8_t, kBaseHeaderSize> raw_{};
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  uint64_t at_ = 0;
  size_t length_ = 0;
  bool valid_ = false;
};

}  // namespace squish
