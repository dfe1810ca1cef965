// Reading back what the collection wrote: the records of messages.dat and the index files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qwk/qwk_header.h"
#include "tests/support/files.h"

namespace echo_test {

using testing_support::read_file;

struct Record {
  qwk::QwkHeader header;
  std::string text;  // lead line and text, the pad cut off
};

inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// From block `first_block` (1-based) on.
inline std::vector<Record> records(const std::string& dat, size_t first_block = 1) {
  std::vector<Record> out;
  for (size_t at = (first_block - 1) * 128; at + 128 <= dat.size();) {
    Record r;
    r.header = qwk::qwk_header_parse(reinterpret_cast<const uint8_t*>(dat.data() + at));
    size_t blocks = std::stoul(r.header.blocks);
    r.text = trimmed(dat.substr(at + 128, (blocks - 1) * 128));
    if (!r.text.empty() && static_cast<unsigned char>(r.text.back()) == 0xE3) r.text.pop_back();
    out.push_back(r);
    at += blocks * 128;
  }
  return out;
}

// The five-byte entries of an index file, as conference numbers.
inline std::vector<int> index_conferences(const std::filesystem::path& p) {
  std::string b = read_file(p);
  std::vector<int> out;
  for (size_t at = 0; at + 5 <= b.size(); at += 5) out.push_back(static_cast<unsigned char>(b[at + 4]));
  return out;
}

// QWK text with 0xE3 shown as "|".
inline std::string lines(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) == 0xE3) c = '|';
  return text;
}

}  // namespace echo_test
