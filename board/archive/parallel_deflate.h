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
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <zlib.h>

namespace board {

// Slices of the same file deflated earlier (deflating ahead, pack_ahead.h).  `find` answers the
// deflate data of slice `index` when `input`, what the slice's deflate reads now (its priming and
// its bytes), is what was deflated then, and the slice was deflated as the file's `last` (in a
// final block) or as one that others follow, as it is now; otherwise nothing, and the slice is
// deflated anew.
// `has` tells, without reading the file, whether slice `index` was deflated (or is being deflated
// elsewhere) at all: the slices it lacks are deflated first, so that their long work starts while
// the others are only checked.  `find` may wait for a slice being deflated elsewhere.
class DeflatedBefore {
 public:
  virtual ~DeflatedBefore() = default;
  virtual std::optional<std::span<const uint8_t>> find(uint64_t index, std::span<const uint8_t> input,
                                                       bool last) const = 0;
  virtual bool has(uint64_t index) const = 0;
  // How many of the slices it has are still being deflated elsewhere (a `find` that may wait).
  virtual size_t waited() const { return 0; }
};

struct DeflateOptions {
  int level = 6;                   // zlib's level, 1 to 9
  size_t slice_bytes = 256 * 1024;
  unsigned threads = 0;            // 0: one per core (at most 16)
  const DeflatedBefore* before = nullptr;  // slices that need no deflate again, if any
};

// One slice of a file, deflated.
struct Slice {
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  size_t length = 0;
  bool done = false;
  bool failed = false;
  bool reused = false;  // taken from DeflateOptions::before
  std::string error;
};

constexpr size_t kDeflateWindow = 32 * 1024;  // what deflate can reach back: the priming each slice gets

// One worker's deflate state and buffer, kept across its slices.
class SliceDeflater {
 public:
  explicit SliceDeflater(int level);
  ~SliceDeflater();
  SliceDeflater(const SliceDeflater&) = delete;
  SliceDeflater& operator=(const SliceDeflater&) = delete;

  // Deflates slice `index` of a file of `size` bytes (read in place from `fd`, primed with the
  // 32 KiB before it) into `slice`: a sync flush ends it, or the final block when it is the
  // file's last.  A slice that `before` has for the same bytes is taken from there.
  void run(int fd, uint64_t size, size_t slice_bytes, uint64_t index, Slice& slice,
           const DeflatedBefore* before = nullptr);
  // What the last run read: the priming and the slice's bytes.
  std::span<const uint8_t> input() const { return in_; }

 private:
  static void fail(Slice& slice, const std::string& why);
  // zlib's state, made for the first slice that is deflated here (one taken from before needs none).
  bool ready();
  const int level_;
  z_stream z_{};
  bool ok_ = false;
  bool tried_ = false;
  std::vector<uint8_t> in_;
};

struct DeflateResult {
  bool ok = false;
  std::string error;        // what failed, when not ok
  uint64_t in_bytes = 0;    // bytes read
  uint64_t out_bytes = 0;   // deflate bytes handed to the sink
  uint32_t crc = 0;         // CRC-32 of what was read
  uint64_t reused = 0;      // slices taken from DeflateOptions::before
};

// Deflates `size` bytes of `fd` (from offset 0) and hands the stream to `sink` in order; a sink
// answering false ends the work with that failure.
DeflateResult deflate_parallel(int fd, uint64_t size, const std::function<bool(const uint8_t*, size_t)>& sink,
                               const DeflateOptions& options = {});

}  // namespace board
