// The end of a Zmodem session as the relay sees it pass: the sender's ZFIN header, the
// receiver's ZFIN in answer, and the sender's closing "OO" that lets the receiver exit.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace board {

// Finds ZFIN headers in one direction's bytes, a header split between two reads included.  A
// header starts with ZPAD ZDLE and a frame letter ('A' binary, 'B' hex, 'C' binary with a 32-bit
// CRC) that appear unescaped only there, followed by the frame type 8 (as the hex digits "08" in
// a hex header).
class ZfinWatch {
 public:
  // Whether `bytes`, behind what came before, hold a ZFIN header.
  bool feed(std::string_view bytes) {
    std::string seen = tail_;
    seen.append(bytes.substr(0, std::min<size_t>(bytes.size(), 8)));
    bool found = holds_zfin(seen) || holds_zfin(bytes);
    tail_.assign(bytes.size() >= 4 ? bytes.substr(bytes.size() - 4) : (tail_ + std::string(bytes)));
    if (tail_.size() > 4) tail_.erase(0, tail_.size() - 4);
    return found;
  }

 private:
  static bool holds_zfin(std::string_view s) {
    for (size_t at = s.find("*\x18"); at != std::string_view::npos; at = s.find("*\x18", at + 1)) {
      std::string_view rest = s.substr(at + 2);
      if (rest.size() >= 2 && (rest[0] == 'A' || rest[0] == 'C') && rest[1] == '\x08') return true;
      if (rest.size() >= 3 && rest[0] == 'B' && rest.substr(1, 2) == "08") return true;
    }
    return false;
  }

  std::string tail_;  // the last bytes of the read before
};

}  // namespace board
