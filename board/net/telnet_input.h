// What a caller sends, taken apart a run at a time: data bytes are copied as they stand (IAC IAC
// becomes one 0xFF) and every telnet command (a negotiation, a subnegotiation, any other IAC
// code) is handed whole to the protocol library, which keeps the options and answers.  The
// library then only ever sees whole commands, and a command split across reads is held until
// its last byte comes.  Anything out of the ordinary (a subnegotiation that is malformed or
// long, compression begun by the caller) hands every byte from there on to the library, which
// does it all itself, its data included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace board {

class TelnetInput {
 public:
  // Appends the data bytes of `bytes` to `data` and hands each whole command to `library`, in
  // the order they came (`library` may flush `data` first).  Once the library has the stream,
  // `library` gets the rest as it comes.
  template <class Library>
  void take(std::string_view bytes, std::string& data, Library&& library);

  // From now on the library has every byte (it began decompressing, say).
  void hand_all_to_library() { state_ = State::library; }
  bool library_has_all() const { return state_ == State::library; }

  // A subnegotiation longer than this is left to the library.
  static constexpr size_t kLongestSubnegotiation = 512;

 private:
  enum class State : uint8_t { data, iac, option, sb_option, sb, sb_iac, library };
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
  static constexpr uint8_t kCompress2 = 86;

  State state_ = State::data;
  std::string held_;  // the command begun so far
};

template <class Library>
void TelnetInput::take(std::string_view bytes, std::string& data, Library&& library) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  auto whole = [&] {
    state_ = State::data;
    library(std::string_view(held_));
    held_.clear();
  };
  auto give_up = [&] {  // the library takes it from here, from the bytes held on
    state_ = State::library;
    std::string held = std::move(held_);
    held_.clear();
    if (!held.empty()) library(std::string_view(held));
  };
  while (p < end) {
    if (state_ == State::library) {
      library(std::string_view(p, size_t(end - p)));
      return;
    }
    if (state_ == State::data) {
      const char* iac = static_cast<const char*>(std::memchr(p, kIac, size_t(end - p)));
      if (!iac) {
        data.append(p, size_t(end - p));
        return;
      }
      data.append(p, size_t(iac - p));
      p = iac + 1;
      if (p < end && uint8_t(*p) == kIac) {
        data += '\xff';
        ++p;
        continue;
      }
      held_ = '\xff';
      state_ = State::iac;
      continue;
    }
    const uint8_t b = uint8_t(*p++);
    switch (state_) {
      case State::iac:
        if (b == kIac) {  // an escaped 0xFF split across reads
          held_.clear();
          state_ = State::data;
          data += '\xff';
          break;
        }
        held_ += char(b);
        if (b == kSb) state_ = State::sb_option;
        else if (b >= kWill && b <= kDont) state_ = State::option;
        else whole();
        break;
      case State::option:
        held_ += char(b);
        whole();
        break;
      case State::sb_option:
        held_ += char(b);
        state_ = State::sb;
        if (b == kCompress2) give_up();  // what follows its end may be compressed
        break;
      case State::sb:
        held_ += char(b);
        if (b == kIac) state_ = State::sb_iac;
        else if (held_.size() > kLongestSubnegotiation) give_up();
        break;
      case State::sb_iac:
        if (b == kSe) {
          held_ += char(b);
          whole();
        } else if (b == kIac) {
          held_ += char(b);
          state_ = State::sb;
          if (held_.size() > kLongestSubnegotiation) give_up();
        } else {
          --p;  // a command inside a subnegotiation: the library decides
          give_up();
        }
        break;
      case State::data:
      case State::library:
        break;
    }
  }
}

}  // namespace board
