// The 80-column reflow of a stored message's text into QWK text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace qwk {

// How the text's 0x01 bytes are treated.
enum class ReflowVariant {
  stored_message,  // *.MSG areas: 0x01 shows as "^", so kludge lines stay visible
  squish,          // Squish bases: a 0x01 kludge line is dropped up to and including its CR
};

// A message text, read a run of bytes at a time.
class ReflowSource {
 public:
  explicit ReflowSource(ReflowVariant variant) : variant_(variant) {}
  virtual ~ReflowSource() = default;
  // The next run of the text's bytes; an empty run at its end.  A run stays valid until the next
  // call.
  virtual std::string_view next_run() = 0;
  ReflowVariant variant() const { return variant_; }
  // How many bytes are left to come, when the source knows (0 when it does not): what the reflow
  // makes of them is never longer.
  virtual size_t size_hint() const { return 0; }

 private:
  ReflowVariant variant_;
};

// A text held in memory.
class MemoryReflowSource final : public ReflowSource {
 public:
  MemoryReflowSource(ReflowVariant variant, std::string text) : ReflowSource(variant), text_(std::move(text)) {}
  std::string_view next_run() override {
    std::string_view run = done_ ? std::string_view() : std::string_view(text_);
    done_ = true;
    return run;
  }
  size_t size_hint() const override { return done_ ? 0 : text_.size(); }

 private:
  std::string text_;
  bool done_ = false;
};

// A text held in memory by its owner, who keeps it while it is read.
class TextViewReflowSource final : public ReflowSource {
 public:
  TextViewReflowSource(ReflowVariant variant, std::string_view text) : ReflowSource(variant), text_(text) {}
  std::string_view next_run() override { return std::exchange(text_, std::string_view()); }
  size_t size_hint() const override { return text_.size(); }

 private:
  std::string_view text_;
};

// The rest of an open file, from its current position to its end.
class FileReflowSource final : public ReflowSource {
 public:
  FileReflowSource(ReflowVariant variant, std::FILE* in) : ReflowSource(variant), in_(in) {}
  std::string_view next_run() override { return std::string_view(buffer_, std::fread(buffer_, 1, sizeof buffer_, in_)); }

 private:
  std::FILE* in_;
  char buffer_[16384];
};

constexpr size_t kReflowWidth = 80;

// Copies the source's text to out as QWK text and answers the number of bytes written.
// Soft returns (0x8D) and line feeds are dropped, a CR becomes 0xE3, and a line that reaches 80
// characters is broken at its last space (one in its first position does not count); a line
// without such a space goes out whole, unterminated.  A NUL byte hides the rest of its line; the
// line's end is still written.
uint32_t qwk_reflow(ReflowSource& source, std::FILE* out);

constexpr size_t kReflowSpillAt = 64 * 1024;

// The same onto the end of `buffer`, which goes to `out` (and is emptied, `spilled` then set)
// whenever it reaches `spill_at` bytes: what is left of the text stays in `buffer`.
uint32_t qwk_reflow_into(ReflowSource& source, std::string& buffer, std::FILE* out, size_t spill_at, bool& spilled);

}  // namespace qwk
