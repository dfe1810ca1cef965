#include "qwk/reflow.h"

#include <array>
#include <cstring>

#include "qwk/qwk_header.h"

namespace qwk {

namespace {

// What the reflow writes, gathered at the end of a buffer that goes to the stream in large pieces.
class LineWriter {
 public:
  LineWriter(std::string& buffer, std::FILE* out, size_t spill_at) : buffer_(buffer), out_(out), spill_at_(spill_at) {}

  // Writes the first `length` bytes of `line`; with `terminated` its last byte is the line end.
  // What follows a NUL inside the line is not shown, but the line end stays, so that the line
  // does not run into the next one.
  void write(const uint8_t* line, size_t length, bool terminated) {
    size_t text = terminated ? length - 1 : length;
    const void* nul = std::memchr(line, 0, text);
    if (nul) text = size_t(static_cast<const uint8_t*>(nul) - line);
    buffer_.append(reinterpret_cast<const char*>(line), text);
    if (terminated) buffer_.push_back(char(kQwkLineEnd));
    written_ += uint32_t(text + (terminated ? 1 : 0));
    if (buffer_.size() >= spill_at_) {
      std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
      buffer_.clear();
      spilled_ = true;
    }
  }

  uint32_t written() const { return written_; }
  bool spilled() const { return spilled_; }

 private:
  std::string& buffer_;
  std::FILE* out_;
  const size_t spill_at_;
  uint32_t written_ = 0;
  bool spilled_ = false;
};

// Whether the byte needs more than being put on the line: a line end, a byte that is dropped,
// or a kludge's mark.
constexpr bool special(uint8_t c) { return c == 0x0D || c == 0x0A || c == 0x8D || c == 0x01; }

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
  LineWriter writer(buffer, out, spill_at);
  std::array<uint8_t, kReflowWidth + 1> line{};
  size_t count = 0;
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
      const uint8_t* q = p;
      const size_t room = kReflowWidth - count;
      while (q < end && size_t(q - p) < room && !special(*q)) ++q;
      if (q > p) {
        std::memcpy(line.data() + count, p, size_t(q - p));
        count += size_t(q - p);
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
          line[count++] = kQwkLineEnd;  // count was at most 79
          writer.write(line.data(), count, true);
          count = 0;
          continue;
        }
        line[count++] = c;
      }
      if (count < kReflowWidth) continue;

      size_t space = kReflowWidth - 1;
      while (space > 0 && line[space] != ' ') --space;
      if (space == 0) {
        writer.write(line.data(), count, false);
        count = 0;
        continue;
      }
      line[space] = kQwkLineEnd;
      writer.write(line.data(), space + 1, true);
      count = kReflowWidth - (space + 1);
      std::memmove(line.data(), line.data() + space + 1, count);
    }
  }
  if (count > 0) writer.write(line.data(), count, false);
  spilled = writer.spilled();
  return writer.written();
}

}  // namespace qwk
