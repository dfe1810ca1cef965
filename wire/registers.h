// The DOS register set of an interrupt call.
#pragma once

#include <cstdint>

namespace wire {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;

  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
};

// Where the door's software interrupts go: the host (0x62, 0x14 and the presence test on 0x21).
class Interrupts {
 public:
  // When the answer to a call comes: at once (most services), or only once something arrives for
  // the task or a tick has passed (a yield, a pause).  A channel to another process looks for an
  // answer that comes at once before it sleeps on it, and sleeps at once on the others.
  enum class Answer { at_once, later };

  virtual ~Interrupts() = default;
  virtual void int86(uint8_t number, Registers& regs) = 0;
  virtual void int86(uint8_t number, Registers& regs, Answer) { int86(number, regs); }

  // A call whose answer the caller does not need: a channel to another process sends it and takes
  // its answer before the next call goes out (settle, or any call), so the caller goes on while the
  // host serves it; elsewhere it is a call like any other.  What the call names (a buffer) must stay
  // as it is until the call is settled.
  virtual void post(uint8_t number, const Registers& regs) {
    Registers r = regs;
    int86(number, r);
  }
  // Waits until a call posted before has been served.
  virtual void settle() {}
};

constexpr uint8_t kHostInterrupt = 0x62;
constexpr uint8_t kFossilInterrupt = 0x14;
constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kPresenceService = 0x80;  // AH of the presence test on 0x21
constexpr uint16_t kPresenceAnswer = 0x1956;
constexpr uint16_t kReceiveNothing = 0xFFFE;  // service 12: nothing can be delivered (-2)

}  // namespace wire
