// Raw deflate of a file on several cores.
//
// The file is cut into slices; each slice is deflated on its own, primed with the 32 KiB of the
// file before it (so a match may reach back as far as in one stream), and ends in a sync flush
// on a byte boundary, the last one in a final block.  Put one after the other the slices are one
// valid deflate stream, within a few bytes a slice of what one deflate of the whole file gives.
// The file is read in place with pread, and only a window of slices (a few per thread) is held
// at a time, so memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace board {

struct DeflateOptions {
  int level = 6;                   // zlib's level, 1 to 9
  size_t slice_bytes = 256 * 1024;
  unsigned threads = 0;            // 0: one per core (at most 16)
};

struct DeflateResult {
  bool ok = false;
  std::string error;        // what failed, when not ok
  uint64_t in_bytes = 0;    // bytes read
  uint64_t out_bytes = 0;   // deflate bytes handed to the sink
  uint32_t crc = 0;         // CRC-32 of what was read
};

// Deflates `size` bytes of `fd` (from offset 0) and hands the stream to `sink` in order; a sink
// answering false ends the work with that failure.
DeflateResult deflate_parallel(int fd, uint64_t size, const std::function<bool(const uint8_t*, size_t)>& sink,
                               const DeflateOptions& options = {});

}  // namespace board
