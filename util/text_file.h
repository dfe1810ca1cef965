// DOS text-mode files: CR LF on disk is one line end, a lone LF is one too, and Ctrl-Z ends the
// text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace util {

class TextReader {
 public:
  // Reads the whole file; nullopt when it cannot be opened.
  static std::optional<TextReader> open(const std::filesystem::path& path);
  explicit TextReader(std::string content);

  // Reads the next line, its line end removed, keeping at most `limit` characters: the rest of a
  // longer line is dropped, so that it never counts as the following line.  Answers false at the
  // end of the text.
  bool read_line(std::string& out, size_t limit);

 private:
  std::string content_;
  size_t pos_ = 0;
};

// Writes text in DOS text mode: every "\n" becomes CR LF.
bool write_text_file(const std::filesystem::path& path, const std::string& text);

// A text field as the door keeps it: cut at a NUL byte and to `width` characters.
std::string fit(const std::string& text, size_t width);

}  // namespace util
