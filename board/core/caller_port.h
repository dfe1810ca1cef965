// The caller's side of a node as the host's logic sees it: a telnet connection, the local
// console, a web node, or the tests' scripted caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "board/core/program_plan.h"

namespace board {

// The byte relay of one running transfer on a thread of its own (see CallerPort::relay_transfer).
// The host's loop keeps everything else of the transfer: it watches notice_fd(), reads the
// counts, and ends the relay once done() (the destructor stops it early and waits for its thread).
class TransferRelay {
 public:
  virtual ~TransferRelay() = default;
  // Readable when the loop should look again: the relay is done, the caller has gone, or
  // another stretch of the caller's bytes went to the program.
  virtual int notice_fd() const = 0;
  virtual void take_notices() = 0;
  // The program's side has ended and all it wrote is out to the caller (or the caller has gone).
  virtual bool done() const = 0;
  // The caller's bytes handed to the program so far.
  virtual uint64_t to_program() const = 0;
};

// The caller's side of a node: the screen the host writes to and the line that carries it.
class CallerPort {
 public:
  virtual ~CallerPort() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual bool connected() const = 0;
  // A transfer program is to run on the line: the connection carries its bytes as they are, both
  // ways, until end_transfer().  A port that cannot (the local console) answers false, and the
  // host copies the file to or from the board's downloads and uploads folders instead.
  virtual bool begin_transfer() { return false; }
  virtual void end_transfer() {}
  // Whether the connection takes more of a transfer program's bytes now (a slow caller holds the
  // program back instead of piling its bytes up in the host).
  virtual bool can_take_more() const { return true; }
  // Moves a started transfer's bytes between the line and the program (what it writes comes
  // from `from_program`, what it reads goes into `to_program`; both stay the caller's to close)
  // on a thread of its own, beginning with `first`, the caller's bytes that came before the
  // program.  Until the relay is ended the port reads nothing for its input sink; write() still
  // reaches the caller.  Without an answer (nullptr) the host's loop pumps the transfer itself.
  virtual std::unique_ptr<TransferRelay> relay_transfer(int from_program, int to_program, std::string first) {
    (void)from_program;
    (void)to_program;
    (void)first;
    return nullptr;
  }
  // A port that takes a transfer's file itself instead of a transfer program on the line (a web
  // node hands a download to its HTTP response and an upload's body to the door).  `done` and
  // `failed` answer at once; `pending` keeps the door waiting, as for a running program, until the
  // port tells HostCore::transfer_handed how it went; `none` (every other port) runs the program.
  enum class HandOver { none, done, failed, pending };
  virtual HandOver hand_over(const ProgramPlan& plan) {
    (void)plan;
    return HandOver::none;
  }
};

}  // namespace board
