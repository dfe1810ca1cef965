#include "qwk/reflow.h"

#include <array>
#include <cstring>

#include "qwk/qwk_header.h"

namespace qwk {

namespace {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  // Writes the first `length` bytes of `line`; with `terminated` its last byte is the line end.
  // What follows a NUL inside the line is not shown, but the line end stays, so that the line
  // does not run into the next one.
  void write(const uint8_t* line, size_t length, bool terminated) {
    size_t text = terminated ? length - 1 : length;
    const void* nul = std::memchr(line, 0, text);
    if (nul) text = size_t(static_cast<const uint8_t*>(nul) - line);
    std::fwrite(line, 1, text, out_);
    written_ += uint32_t(text);
    if (terminated) {
      std::fputc(kQwkLineEnd, out_);
      ++written_;
    }
  }

  uint32_t written() const { return written_; }

 private:
  std::FILE* out_;
  uint32_t written_ = 0;
};

}  // namespace

uint32_t qwk_reflow(ReflowSource& source, std::FILE* out) {
  const bool squish = source.variant() == ReflowVariant::squish;
  LineWriter writer(out);
  std::array<uint8_t, kReflowWidth + 1> line{};
  size_t count = 0;
  bool in_kludge = false;

  for (int next = source.next_byte(); next >= 0; next = source.next_byte()) {
    uint8_t c = uint8_t(next);
    if (in_kludge) {
      if (c == 0x0D) in_kludge = false;
      continue;
    }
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
  if (count > 0) writer.write(line.data(), count, false);
  return writer.written();
}

}  // namespace qwk
