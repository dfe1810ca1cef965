// The keys that a terminal sends as escape sequences (cursor keys ESC [ A, function keys ESC O P
// or ESC [ 1 5 ~, Alt with a letter ESC x): none of their bytes is typing for the line editor.
#pragma once

namespace board {

class EscapeKeys {
 public:
  // Whether `c` belongs to a key's sequence (and is to be left out of the line).  A control
  // character (CR, backspace) ends a sequence cut short and is typing again.
  bool swallow(unsigned char c) {
    if (c < 0x20 && c != 0x1B) {
      state_ = State::none;
      return false;
    }
    switch (state_) {
      case State::none:
        if (c != 0x1B) return false;
        state_ = State::escape;
        return true;
      case State::escape:
        state_ = c == '[' ? State::csi : c == 'O' ? State::ss3 : c == 0x1B ? State::escape : State::none;
        return true;
      case State::ss3:
        state_ = State::none;
        return true;
      case State::csi:
        // Parameters and intermediates (0x20 to 0x3F) until the final byte.
        if (c < 0x20 || c > 0x3F) state_ = State::none;
        return true;
    }
    return false;
  }

 private:
  enum class State { none, escape, csi, ss3 } state_ = State::none;
};

}  // namespace board
