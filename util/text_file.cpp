/*
 * Loads a whole file into memory, cuts it at the first Ctrl-Z and hands out lines through a
 * position that only moves forward. Writing turns line ends back into CR LF, and a separate helper
 * trims single fields.
 */
#include "util/text_file.h"

#include <fstream>
#include <iterator>

namespace util {

std::optional<TextReader> TextReader::open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return TextReader(std::move(content));
}

TextReader::TextReader(std::string content) : content_(std::move(content)) {
  size_t eof = content_.find('\x1a');
  if (eof != std::string::npos) content_.resize(eof);
}

bool TextReader::read_line(std::string& out, size_t limit) {
  out.clear();
  // A text ending in a line end yields no extra empty line.
  if (pos_ >= content_.size() || limit == 0) return false;
  while (pos_ < content_.size() && out.size() < limit) {
    char c = content_[pos_];
    if (c == '\n') {
      ++pos_;
      return true;
    }
    // A CR without an LF right after it stays in the line as text.
    if (c == '\r' && pos_ + 1 < content_.size() && content_[pos_ + 1] == '\n') {
      pos_ += 2;
      return true;
    }
    out += c;
    ++pos_;
  }
  // The limit was reached: what is left of the line, up to and with its line end, goes.
  if (out.size() == limit) {
    // With limit 3, "abcdef\r\nxy" gives "abc" and resumes at "xy"; a line of exactly 3 characters
    // needs this too, to skip its own line end.
    size_t end = content_.find('\n', pos_);
    pos_ = end == std::string::npos ? content_.size() : end + 1;
  }
  return true;
}

bool write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (char c : text) {
    if (c == '\n') out << "\r\n";
    else out << c;
  }
  return bool(out);
}

}  // namespace util

namespace util {

std::string fit(const std::string& text, size_t width) {
  // Without a NUL, find gives npos and substr keeps everything.
  std::string out = text.substr(0, text.find('\0'));
  if (out.size() > width) out.resize(width);
  return out;
}

}  // namespace util
