// The host's answers to its tasks' interrupts: the services of 0x62 (mailboxes, the lock, the
// task's own numbers, programs), the serial driver on 0x14 and the presence test on 0x21, and
// the commands tasks send to the host's and the nodes' mailboxes.  Every address a task hands in
// must lie in its own data segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/base/settings.h"
#include "util/clock.h"
#include "wire/far_memory.h"
#include "wire/registers.h"

namespace board {

class DataService;
class HostCore;
class HostLog;

struct CommandRecord {
  uint16_t mailbox;
  uint16_t code;
  uint16_t node;
  int64_t at_ms = 0;  // when it came, on the host's clock
};

struct PortCall {
  uint8_t function;
  uint16_t port;
  uint16_t bx;
  uint16_t cx;
  uint8_t al;
  int64_t at_ms = 0;
};

// How an interrupt is answered: `done` now; the others wait in the front end.
enum class Outcome { done, wait_yield, wait_receive, wait_pause, wait_lock };

class ServiceDispatcher {
 public:
  // `core` is the host whose nodes, tasks, mailboxes and programs the services reach.
  ServiceDispatcher(const BoardSettings& settings, wire::FarMemory& memory, const util::Clock& clock, HostLog& log,
                    HostCore& core)
      : settings_(settings), memory_(memory), clock_(clock), log_(log), core_(core) {}

  Outcome interrupt(uint16_t task, uint8_t number, wire::Registers& r);
  // The task has ended: its lock and its data requests go.
  void task_ended(uint16_t task);

  const std::vector<CommandRecord>& commands() const { return commands_; }
  const std::vector<PortCall>& port_calls() const { return port_calls_; }
  void set_answer_version(bool answer) { answer_version_ = answer; }
  void set_data_service(DataService* data) { data_ = data; }
  DataService* data_service() const { return data_; }
  // Messages tasks sent that the host took: texts, commands and data requests.
  uint64_t messages_taken() const { return messages_taken_; }

 private:
  Outcome host_service(uint16_t task, wire::Registers& r);
  void fossil_service(uint16_t task, wire::Registers& r);
  // Whether n bytes at p lie in the task's own data segment; a refusal is logged as `what`'s.
  bool own_block(uint16_t task, const char* what, wire::FarPtr p, size_t n);
  // The command line a task hands to service 15 or 22 at ES:BX.
  std::string command_line(uint16_t task, const wire::Registers& r) const;
  void send(uint16_t task, uint16_t mailbox, std::vector<uint8_t> message);
  void command(uint16_t task, uint16_t mailbox, const std::vector<uint8_t>& message);

  const BoardSettings& settings_;
  wire::FarMemory& memory_;
  const util::Clock& clock_;
  HostLog& log_;
  HostCore& core_;
  uint16_t lock_owner_ = 0;
  bool answer_version_ = true;
  DataService* data_ = nullptr;
  uint64_t messages_taken_ = 0;
  std::vector<CommandRecord> commands_;
  std::vector<PortCall> port_calls_;
};

}  // namespace board
