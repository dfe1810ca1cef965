// The host's logic, written once and served by two front ends: the host process (tasks are child
// processes on socket channels) and the in-process host of the tests (the door runs in the same
// process under a virtual clock).  HostCore keeps the nodes, tasks and mailboxes and the shared
// records in the image; its service dispatcher (services.h) answers the tasks' interrupts and its
// program supervisor (programs.h) runs the programs they start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/base/log.h"
#include "board/base/settings.h"
#include "board/core/caller_port.h"
#include "board/core/mailboxes.h"
#include "board/core/node.h"
#include "board/core/programs.h"
#include "board/core/services.h"
#include "board/data/user_info.h"
#include "wire/far_memory.h"
#include "wire/layout.h"
#include "wire/registers.h"
#include "util/dos_path.h"
#include "util/clock.h"

namespace board {

class DataService;

// Where the host's records lie in the shared image.
namespace image {
constexpr uint16_t kUserSegment = 1;
constexpr uint16_t kNodeSegment = 2;
constexpr uint16_t kConfigSegment = 3;
constexpr uint16_t kTaskTableSegment = 4;
constexpr uint16_t kFirstTaskSegment = 16;
constexpr uint16_t kMaxTasks = 160;
constexpr size_t kSize = size_t(kFirstTaskSegment + kMaxTasks) * 65536;
}  // namespace image

constexpr int64_t kTickMs = 55;

class HostCore {
 public:
  HostCore(BoardSettings settings, std::span<uint8_t> image, const util::Clock& clock, HostLog& log);
  ~HostCore();  // programs still running are stopped
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  const BoardSettings& settings() const { return settings_; }
  wire::FarMemory& memory() { return memory_; }
  const util::Clock& clock() const { return clock_; }
  HostLog& log() { return log_; }

  // Nodes.
  void set_folder_name(int folder, const std::string& name);
  // Puts the folder names of the board's database into the host configuration.
  void publish_folders(const std::vector<std::pair<int, std::string>>& folders);
  void connect_caller(uint16_t node, CallerPort* port, const UserInfo& user);
  void caller_input(uint16_t node, std::string_view bytes);
  void caller_gone(uint16_t node);
  bool carrier(uint16_t node) const;
  // Whether the node's door says it is posting replies now (command 40); a door whose caller has
  // gone is let finish them (for a while) before it is stopped.
  bool posting(uint16_t node) const;
  // Disconnects the caller of a node whose door has heard nothing from him for the board's
  // inactivity limit: he is told, the door gets reply 8, the log says why.  Bytes from the
  // caller and a program running for the node (a transfer, an archiver) count as activity.
  // Looked at on every service call of the node's tasks; the front ends may look as well.
  void check_inactivity(uint16_t node);
  uint16_t door_mailbox(uint16_t node) const { return uint16_t(100 + 2 * node); }
  uint16_t node_mailbox(uint16_t node) const { return uint16_t(101 + 2 * node); }

  // Tasks.  A door task starts with its attach information posted in mailbox 1.
  std::optional<uint16_t> start_door_task(uint16_t node, bool post_attach = true);
  void post_attach_info(uint16_t task);
  void end_task(uint16_t task);
  uint16_t task_segment(uint16_t task) const { return uint16_t(image::kFirstTaskSegment + task); }
  bool task_alive(uint16_t task) const;
  bool attach_waiting() const { return !mailboxes_.at(wire::kAttachMailbox).empty(); }

  // One interrupt of a task.  `done` answers it now; the others wait in the front end.
  using Outcome = board::Outcome;
  Outcome interrupt(uint16_t task, uint8_t number, wire::Registers& regs) {
    return services_.interrupt(task, number, regs);
  }
  // When a waiting pause of the task is over.
  int64_t pause_until(uint16_t task) const;
  // Whether something arrived that a waiting task looks for.
  bool has_wakeup(uint16_t task) const;
  // Counts the messages that ever arrived for the task (its node's door mailbox, and attach
  // information for its node) and what the programs it started did (output held for it, an
  // end); a yield ends when this moves, not while old messages wait.
  uint64_t arrivals(uint16_t task) const;

  // What tasks sent, for a look from tests and the log.
  const std::vector<CommandRecord>& commands() const { return services_.commands(); }
  const std::vector<PortCall>& port_calls() const { return services_.port_calls(); }
  void set_answer_version(bool answer) { services_.set_answer_version(answer); }
  // The data service that serves command 28; without one every request is refused.
  void set_data_service(DataService* data) { services_.set_data_service(data); }
  // The host's loop waited a while with nothing to do (its poll timed out).
  void idle();
  // An interrupt of `task` was answered: while the task goes on with it, the host reads what the
  // task's requests ask next, where it can tell (data_service.h).
  void answered(uint16_t task);
  // Messages tasks sent so far (a loop looks for the next one of a burst: burst_wait.h).
  uint64_t messages_taken() const { return services_.messages_taken(); }

  // Posts a message into a mailbox (as another task of the host would).
  void post(uint16_t mailbox, std::vector<uint8_t> message) { mailboxes_.post(mailbox, std::move(message)); }

  // Programs started for tasks: archivers with their output captured, transfer programs on the
  // caller's line.  The front end watches their descriptors and pumps them.
  std::vector<int> program_fds() const { return programs_.fds(); }
  void pump_programs() { programs_.pump(); }
  bool programs_running() const { return programs_.running(); }
  // Whether a program the task started is still running (the task waits for it to end).
  bool waits_for_program(uint16_t task) const { return programs_.waits_for_program(task); }
  // A transfer the node's port took over (CallerPort::hand_over answered pending) has ended:
  // the door's transfer program succeeded or failed.  Nothing happens when none is pending.
  void transfer_handed(uint16_t node, bool succeeded) { programs_.transfer_handed(node, succeeded); }

  // Told when the door changed what the host keeps of its caller (command 22 and the door's end).
  using UserChanged = std::function<void(uint16_t node, const UserInfo& user)>;
  void on_user_changed(UserChanged f) { user_changed_ = std::move(f); }
  const UserInfo& user(uint16_t node) const { return nodes_.at(node).user; }
  // The last line the door showed on the node (its escape sequences and control bytes left out).
  const std::string& last_door_line(uint16_t node) const { return nodes_.at(node).last_door_line; }

 private:
  // The dispatcher and the supervisor act on the nodes, tasks and mailboxes kept here.
  friend class ServiceDispatcher;
  friend class ProgramSupervisor;

  void show(uint16_t node, std::string_view text);
  void deliver_line(uint16_t node, const std::string& line);
  // Takes the typed lines the door has not received out of its mailbox; answers how many.
  size_t drop_typed_lines(uint16_t node);
  int node_of_mailbox(uint16_t mailbox) const;
  wire::FarPtr user_record(uint16_t node) const;
  wire::FarPtr node_status(uint16_t node) const;
  wire::FarPtr task_entry(uint16_t task) const;
  void fill_user_record(uint16_t node, const UserInfo& user);
  void take_user_record(uint16_t node);
  std::optional<uint16_t> new_program_task(uint16_t node);
  // Ends a program's task, writing first how its program ended into the task's entry.
  void end_program_task(uint16_t task, bool succeeded);
  util::DosFs door_fs(uint16_t node) const;  // DOS paths of the node's door and its programs

  BoardSettings settings_;
  wire::FarMemory memory_;
  const util::Clock& clock_;
  HostLog& log_;
  std::vector<Node> nodes_;
  std::map<uint16_t, Task> tasks_;
  Mailboxes mailboxes_;
  uint16_t next_task_ = 1;
  UserChanged user_changed_;
  ServiceDispatcher services_;
  ProgramSupervisor programs_;  // last: its programs are stopped while the rest is still here
};

}  // namespace board
