#include "board/core/caller_line.h"

#include <utility>

namespace board {
namespace {

constexpr size_t kMaxLine = 240;  // longest input line the host edits
constexpr size_t kMaxRaw = 4096;  // the caller's bytes kept since the last line (the latest)

}  // namespace

void CallerLine::type(std::string_view bytes, const Echo& echo, const Enter& enter) {
  auto finish = [&] {
    std::string line = std::exchange(line_, {});
    raw_.clear();
    decode_.reset();
    enter(std::move(line));
  };
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // The bytes as they came are kept for a transfer program that may start before the next line
    // (a receiver on the caller's side starts as soon as its protocol is chosen); the LF of a
    // CR LF belongs to the line before.
    if (c != '\n' || !last_was_cr_) {
      if (raw_.size() >= kMaxRaw) raw_.erase(0, raw_.size() - kMaxRaw / 2);
      raw_ += ch;
    }
    if (c == '\r') {
      finish();
      last_was_cr_ = true;
      continue;
    }
    if (c == '\n') {
      if (!last_was_cr_) finish();
      last_was_cr_ = false;
      continue;
    }
    if (c == 0) continue;  // the NUL of a telnet CR NUL
    last_was_cr_ = false;
    if (escape_.swallow(c)) continue;
    if (utf8_ && c >= 0x80) {
      auto b = decode_.take(c);
      if (!b) continue;
      c = *b;
      ch = static_cast<char>(*b);
    }
    if (c == 0x08 || c == 0x7F) {
      if (!line_.empty()) {
        line_.pop_back();
        echo("\b \b");
      }
    } else if (c >= 0x20 && line_.size() < kMaxLine) {
      line_ += ch;
      echo(std::string_view(&ch, 1));
    }
  }
}

void CallerLine::reset() {
  decode_.reset();
  line_.clear();
  raw_.clear();
  last_was_cr_ = false;
}

std::string CallerLine::take_raw() {
  std::string raw = std::exchange(raw_, {});
  line_.clear();
  decode_.reset();
  last_was_cr_ = false;
  return raw;
}

}  // namespace board
