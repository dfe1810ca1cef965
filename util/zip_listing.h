// What a ZIP archive would unpack to, read from its central directory before the archiver runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace util {

struct ZipEntry {
  std::string name;  // as stored
  uint64_t size = 0;  // unpacked
};

struct ZipListing {
  bool readable = false;      // an end record and a central directory that hold together
  uint64_t entries = 0;
  uint64_t total_size = 0;    // sum of the entries' unpacked sizes
  bool has_link = false;      // an entry made on Unix as a symbolic link
  bool encrypted = false;     // an entry is encrypted
  std::vector<ZipEntry> files;  // every entry, in directory order
};

// Reads the listing out of the archive's bytes; `tail_offset` is where `bytes` begins in the
// file (the end record points at file offsets), `file_size` the whole file's size.
ZipListing zip_listing(std::string_view bytes, uint64_t tail_offset, uint64_t file_size);

// Reads the end record and the central directory of the file at `path`.
ZipListing zip_listing_of(const std::filesystem::path& path);

}  // namespace util
