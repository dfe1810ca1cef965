// The host and its caller in the door's own process, for tests: interrupts go straight into the
// host's logic, a virtual clock moves on whenever the door waits, and a scripted caller types.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/core.h"
#include "board/data/data_service.h"
#include "board/data/mail_store.h"
#include "wire/registers.h"
#include "util/clock.h"

namespace board {

class ScriptedCaller final : public CallerPort {
 public:
  void write(std::string_view bytes) override;
  bool connected() const override { return connected_; }
  // With a peer, a transfer runs over this descriptor (the test's end is a real transfer
  // program); without one the caller is like the local console.
  void set_transfer_peer(int fd) { peer_ = fd; }
  int transfer_peer() const { return peer_; }
  bool transferring() const { return transferring_; }
  bool begin_transfer() override {
    transferring_ = peer_ >= 0;
    return transferring_;
  }
  void end_transfer() override { transferring_ = false; }
  void set_connected(bool c) { connected_ = c; }
  const std::string& screen() const { return screen_; }
  void clear() { screen_.clear(); }
  // Runs `action` once, as soon as the caller's screen shows `text` (what happens on the board
  // while the caller reads a prompt).
  void when_shown(std::string text, std::function<void()> action) { when_shown_.emplace_back(std::move(text), std::move(action)); }

 private:
  std::string screen_;
  std::vector<std::pair<std::string, std::function<void()>>> when_shown_;
  bool connected_ = true;
  int peer_ = -1;
  bool transferring_ = false;
};

struct InProcessOptions {
  BoardSettings settings;
  UserInfo user = sysop();
  static UserInfo sysop() {
    UserInfo u;
    u.name = "Sysop";
    return u;
  }
  uint16_t node = 0;
  bool attach = true;               // post the attach information at all
  int64_t attach_delay_ms = 0;      // post it this long after the start
  int64_t start_ms = 1766400000000;  // 22 December 2025, 10:40 UTC
  int64_t give_up_ms = 6 * 3600 * 1000;  // a door still running after this much virtual time is a fault
  bool data_service = true;         // serve the board's board.db (settings.dir) to the door
  bool own_folder_operations = true;  // false: a data service without this host's own folder (and e-mail) operations
  bool own_cut_operation = true;      // false: one with the list of new posts but not its cut
};

class InProcessHost final : public wire::Interrupts {
 public:
  explicit InProcessHost(InProcessOptions options);

  // The caller types `line` and Enter once the door has taken the lines before it, `delay_ms`
  // of virtual time after the previous step.
  void type(std::string line, int64_t delay_ms = 500);
  void type_bytes(std::string bytes, int64_t delay_ms = 500);
  void hangup(int64_t delay_ms = 500);

  void int86(uint8_t number, wire::Registers& regs) override;

  HostCore& core() { return core_; }
  util::VirtualClock& clock() { return clock_; }
  wire::FarMemory& memory() { return core_.memory(); }
  HostLog& log() { return log_; }
  // The board's mail, when the host has a data service.
  MailStore* mail() { return store_.get(); }
  uint16_t task() const { return task_; }
  uint16_t data_segment() const { return core_.task_segment(task_); }
  const std::string& screen() const { return caller_.screen(); }
  ScriptedCaller& caller() { return caller_; }
  // The door has ended: the host frees its task.
  void door_ended() { core_.end_task(task_); }
  int64_t elapsed_ms() const { return clock_.now_ms() - start_ms_; }
  // Called each time the door's wait has moved the virtual clock on, so that a test can act as
  // another program at a given moment.
  std::function<void()> on_clock_moved;

 private:
  struct Step {
    enum Kind { type, hangup } kind;
    std::string bytes;
    int64_t delay_ms;
  };
  void idle(int64_t ms);

  InProcessOptions options_;
  util::VirtualClock clock_;
  HostLog log_;
  std::vector<uint8_t> image_;
  ScriptedCaller caller_;
  HostCore core_;
  std::unique_ptr<MailStore> store_;
  std::unique_ptr<DataService> data_;
  uint16_t task_ = 0;
  int64_t start_ms_;
  bool attach_posted_ = false;
  std::deque<Step> steps_;
  int64_t last_step_ms_;
};

}  // namespace board
