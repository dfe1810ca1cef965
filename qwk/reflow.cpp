#include "qwk/reflow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qwk/qwk_header.h"

namespace qwk {

namespace {

// What the reflow writes goes straight onto the end of a buffer that goes to the stream in large
// pieces.  The line being filled is the buffer's last count() bytes: a line is ended where it
// stands, so every byte is copied once.
class LineWriter {
 public:
  LineWriter(std::string& buffer, std::FILE* out, size_t spill_at) : buffer_(buffer), out_(out), spill_at_(spill_at) {}

  size_t count() const { return count_; }
  void add(const uint8_t* bytes, size_t n) {
    buffer_.append(reinterpret_cast<const char*>(bytes), n);
    count_ += n;
  }
  void add(uint8_t c) {
    buffer_.push_back(char(c));
    ++count_;
    if (c == 0) nul_ = true;
  }
  // The line as it stands, with a line end.
  void end_line() { end_at(count_, true); }
  // A full line is broken at its last space (one in its first position does not count), which
  // becomes its line end; a line without one goes out whole, unterminated.
  void break_line() {
    const char* line = buffer_.data() + (buffer_.size() - count_);
    size_t space = kReflowWidth - 1;
    while (space > 0 && line[space] != ' ') --space;
    if (space == 0)
      end_at(count_, false);
    else
      end_at(space, true);
  }
  // The last line, unterminated.
  void finish() {
    if (count_ > 0) end_at(count_, false);
  }

  uint32_t written() const { return written_; }
  bool spilled() const { return spilled_; }

 private:
  // The line's first `length` bytes go out; with `terminated` a line end follows them (in the
  // place of the byte at `length`, the space of a break, when the line goes on beyond it).  What
  // follows a NUL inside them is not shown, but the line end stays, so that the line does not run
  // into the next one.  The rest of the line stays, as the start of the next.
  void end_at(size_t length, bool terminated) {
    const size_t start = buffer_.size() - count_;
    size_t text = length;
    if (nul_) {
      if (const void* nul = std::memchr(buffer_.data() + start, 0, length))
        text = size_t(static_cast<const char*>(nul) - (buffer_.data() + start));
    }
    if (terminated) {
      if (length < count_)
        buffer_[start + length] = char(kQwkLineEnd);
      else
        buffer_.push_back(char(kQwkLineEnd));
    }
    if (text < length) buffer_.erase(start + text, length - text);
    const size_t line_end = start + text + (terminated ? 1 : 0);
    written_ += uint32_t(line_end - start);
    count_ = buffer_.size() - line_end;
    if (line_end >= spill_at_) {
      std::fwrite(buffer_.data(), 1, line_end, out_);
      buffer_.erase(0, line_end);
      spilled_ = true;
    }
    // The rest of the line, now the start of the next, may still hold the NUL.
    if (nul_) nul_ = count_ > 0 && std::memchr(buffer_.data() + (buffer_.size() - count_), 0, count_) != nullptr;
  }

  std::string& buffer_;
  std::FILE* out_;
  const size_t spill_at_;
  size_t count_ = 0;
  uint32_t written_ = 0;
  bool spilled_ = false;
  bool nul_ = false;  // a NUL is on the line being filled (rare: only then is the line searched for it)
};

// The bytes that need more than being put on the line: a line end, a byte that is dropped, a
// kludge's mark, or a NUL (which hides the rest of its line).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (uint8_t c : {0x0D, 0x0A, 0x8D, 0x01, 0x00}) t[c] = true;
  return t;
}();

// The end of the run of ordinary bytes from `p`, at most `limit`: sixteen bytes at a time where
// the processor compares vectors, then eight at a time, each word tested for the special bytes at
// once (a byte equal to one of them makes its XOR zero; the lowest byte found so is exact, so the
// first special byte is found), then byte by byte.
const uint8_t* ordinary_end(const uint8_t* p, const uint8_t* limit) {
#if defined(__SSE2__)
  {
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A), soft = _mm_set1_epi8(char(0x8D));
    const __m128i low_bit_off = _mm_set1_epi8(char(0xFE)), zero = _mm_setzero_si128();
    while (limit - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // 0x00 and 0x01 are the bytes that are zero once their lowest bit is cleared.
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, soft), _mm_cmpeq_epi8(_mm_and_si128(v, low_bit_off), zero)));
      if (const unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0) return p + std::countr_zero(mask);
      p += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (limit - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t hits = zero_bytes(w ^ (kOnes * 0x0D)) | zero_bytes(w ^ (kOnes * 0x0A)) |
                            zero_bytes(w ^ (kOnes * 0x8D)) | zero_bytes(w ^ kOnes) | zero_bytes(w);
      if (hits != 0) return p + std::countr_zero(hits) / 8;
      p += 8;
    }
  }
  while (p < limit && !kSpecial[*p]) ++p;
  return p;
}

}  // namespace

uint32_t qwk_reflow(ReflowSource& source, std::FILE* out) {
  std::string buffer;
  bool spilled = false;
  const uint32_t n = qwk_reflow_into(source, buffer, out, kReflowSpillAt, spilled);
  if (!buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), out);
  return n;
}

uint32_t qwk_reflow_into(ReflowSource& source, std::string& buffer, std::FILE* out, size_t spill_at, bool& spilled) {
  const bool squish = source.variant() == ReflowVariant::squish;
  LineWriter line(buffer, out, spill_at);
  bool in_kludge = false;

  for (std::string_view run = source.next_run(); !run.empty(); run = source.next_run()) {
    const auto* p = reinterpret_cast<const uint8_t*>(run.data());
    const uint8_t* const end = p + run.size();
    while (p < end) {
      if (in_kludge) {
        const void* cr = std::memchr(p, 0x0D, size_t(end - p));
        if (!cr) break;
        p = static_cast<const uint8_t*>(cr) + 1;
        in_kludge = false;
        continue;
      }
      // Ordinary bytes go onto the line as a run, as far as the line has room.
      const uint8_t* const limit = p + std::min(size_t(end - p), kReflowWidth - line.count());
      const uint8_t* const q = ordinary_end(p, limit);
      if (q > p) {
        line.add(p, size_t(q - p));
        p = q;
      } else {
        uint8_t c = *p++;
        if (c == 0x8D || c == 0x0A) continue;
        if (c == 0x01) {
          if (squish) {
            in_kludge = true;
            continue;
          }
          c = '^';
        }
        if (c == 0x0D) {
          line.end_line();  // the line held at most 79
          continue;
        }
        line.add(c);
      }
      if (line.count() >= kReflowWidth) line.break_line();
    }
  }
  line.finish();
  spilled = line.spilled();
  return line.written();
}

}  // namespace qwk
