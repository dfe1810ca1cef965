// Stored *.MSG files as a tosser leaves them in an area directory, and the marker files of the
// areas' high-water marks, built over the one layout of the stored-message header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

struct Stored {
  std::string from = "Ann", to = "All", subject = "Hi";
  std::string date_time = "05 Mar 94  21:07:33";
  uint16_t attribute = 0;
  uint16_t reply_to = 0;
  std::string text = "Hello\r";
};

// The 190-byte header and the text.  A field as long as its width or longer fills it whole
// (no NUL), as other programs write them; a shorter one is NUL-ended.
std::string stored_bytes(const Stored& s);
void put_stored(const std::filesystem::path& dir, const std::string& name, const Stored& s);

// A marker file holding `mark` in its reply-to field: a bare header with no text.
void put_mark(const std::filesystem::path& dir, const std::string& name, uint16_t mark);
// The reply-to field of a stored file; 0xFFFF for a file shorter than a header.
uint16_t mark_in(const std::filesystem::path& file);

}  // namespace testing_support
