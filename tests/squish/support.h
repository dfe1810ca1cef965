// Helpers of the kit's tests: a fresh folder per test, the real base, small bases built here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "squish/kit.h"
#include "squish/base.h"
#include "tests/support/files.h"

namespace kit_test {

namespace fs = std::filesystem;

using testing_support::read_bytes;
using testing_support::write_file;

// A folder of its own for one test, removed at the end; bases in it are named by their stems.
class TempDir : public testing_support::TempDir {
 public:
  std::string stem(const std::string& name) const { return (path() / name).string(); }
};

// The folder of the real base, or "" when it is not there (its tests then skip).
std::string fixture_dir();
constexpr const char* kFixtureName = "ru.linux.chainik";
// Copies the real base into `dir` and answers its stem there.
std::string copy_fixture(const TempDir& dir);

// Little-endian reads of the tests' own, independent of the kit's record code.
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}

// A message for the kit's door-facing calls.
squish::MessageHeader header(const std::string& from, const std::string& to, const std::string& subject,
                           uint32_t attributes = squish::kMsgLocal);

// Writes one message through the door-facing calls, the text in pieces of `piece` bytes.
// Answers the close_message result.
int post(squish::KitArea* area, const squish::MessageHeader& h, const std::string& text, size_t piece = 128,
         const std::string& control = "");

// Reads the whole text the way the door does: pieces of 1024 bytes until a read gives 0.
std::string read_text(squish::KitMessage* m, std::vector<size_t>* piece_sizes = nullptr);

// A text of `n` bytes that shows where each byte came from.
std::string pattern_text(size_t n, unsigned seed = 0);

// squish::NewMessage helper with owned buffers.
struct Msg {
  squish::Xmsg xmsg;
  std::vector<uint8_t> control, text;
  squish::NewMessage view() const { return {xmsg, control, text}; }
};
Msg make_msg(const std::string& to, const std::string& text, const std::string& control = "");

}  // namespace kit_test
