// The host's logic, written once and served by two front ends: the host process (tasks are child
// processes on socket channels) and the in-process host of the tests (the door runs in the same
// process under a virtual clock).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <sys/types.h>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/escape_keys.h"
#include "board/core/log.h"
#include "board/core/pack_ahead.h"
#include "board/core/program_plan.h"
#include "board/core/program_output.h"
#include "board/core/settings.h"
#include "wire/far_memory.h"
#include "wire/registers.h"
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

// What the host keeps of a user between calls and puts into the node's UserRecord.
struct UserInfo {
  std::string name;
  std::string alias;
  int16_t screen_mode = 0;
  uint16_t msgbase_date = 0;
  uint16_t msgbase_time = 0;
  uint32_t bulletin_time = 0;
  uint16_t files_date = 0;
  uint64_t folder_access = ~uint64_t(0);
  uint64_t folder_skip = 0;
  uint64_t library_access = ~uint64_t(0);
  uint16_t user_flags = 0;
  std::string file_tag;
};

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
  bool attach_waiting() const { return !mailbox(wire::kAttachMailbox).empty(); }

  // One interrupt of a task.  `done` answers it now; the others wait in the front end.
  enum class Outcome { done, wait_yield, wait_receive, wait_pause, wait_lock };
  Outcome interrupt(uint16_t task, uint8_t number, wire::Registers& regs);
  // When a waiting pause of the task is over.
  int64_t pause_until(uint16_t task) const;
  // Whether something arrived that a waiting task looks for.
  bool has_wakeup(uint16_t task) const;
  // Counts the messages that ever arrived for the task (its node's door mailbox, and attach
  // information for its node) and what the programs it started did (output held for it, an
  // end); a yield ends when this moves, not while old messages wait.
  uint64_t arrivals(uint16_t task) const;

  // What tasks sent, for a look from tests and the log.
  const std::vector<CommandRecord>& commands() const { return commands_; }
  const std::vector<PortCall>& port_calls() const { return port_calls_; }
  void set_answer_version(bool answer) { answer_version_ = answer; }
  // The data service that serves command 28; without one every request is refused.
  void set_data_service(DataService* data) { data_ = data; }
  // The host's loop waited a while with nothing to do (its poll timed out).
  void idle();
  // Data requests served so far (a loop looks for the next one of a burst: burst_wait.h).
  uint64_t data_requests_served() const { return data_requests_served_; }

  // Posts a message into a mailbox (as another task of the host would).
  void post(uint16_t mailbox, std::vector<uint8_t> message);

  // Programs started for tasks: archivers with their output captured, transfer programs on the
  // caller's line.  The front end watches their descriptors and pumps them.
  std::vector<int> program_fds() const;
  void pump_programs();
  bool programs_running() const { return !programs_.empty(); }
  // Whether a program the task started is still running (the task waits for it to end).
  bool waits_for_program(uint16_t task) const;
  // A transfer the node's port took over (CallerPort::hand_over answered pending) has ended:
  // the door's transfer program succeeded or failed.  Nothing happens when none is pending.
  void transfer_handed(uint16_t node, bool succeeded);

  // Told when the door changed what the host keeps of its caller (command 22 and the door's end).
  using UserChanged = std::function<void(uint16_t node, const UserInfo& user)>;
  void on_user_changed(UserChanged f) { user_changed_ = std::move(f); }
  const UserInfo& user(uint16_t node) const { return nodes_.at(node).user; }

 private:
  struct Program {
    uint16_t requester = 0;
    pid_t pid = -1;
    int fd = -1;     // an archiver's or a transfer program's output (a pipe)
    int in_fd = -1;  // a transfer program's input (a socket)
    bool exited = false;
    bool succeeded = false;  // the program ended with status 0 (and a transfer's file was stored)
    std::string output;      // an archiver's output not yet read by the task
    std::optional<ProgramOutput> shown;  // turns an archiver's output into what the caller reads
    std::string to_program;  // the caller's bytes not yet taken by a transfer program
    ProgramPlan plan;
    std::filesystem::path work_dir;  // a receiver's own directory, a list file's directory
    int64_t started_ms = 0;
    int end_signal = 0;           // the signal that ended it, 0 when it exited
    bool stopped = false;         // the host stopped it (time limit, receive limit, its door ended)
    bool over_limit = false;      // a receiver that got more than the board takes
    uint64_t line_bytes = 0;      // the caller's bytes handed to a receiver
    uint64_t checked_at = 0;      // line_bytes when the receiver's directory was last measured
    int exit_status = -1;         // its exit status when it exited
    bool own_unpacker = false;    // the host's own unpacker (not Info-ZIP unzip)
    uint64_t unpack_limit = 0;    // an unpack's limit in bytes
    std::unique_ptr<TransferRelay> relay;  // a transfer's bytes moved on a thread of their own
  };

  struct Node {
    UserInfo user;
    std::optional<uint16_t> transfer_task;
    // The transfer program has ended and the door has not closed the transfer yet (command 24):
    // what the caller's side still sends is its own program's last words, for nobody.
    bool transfer_over = false;
    bool posting = false;  // the door posts replies now
    CallerPort* port = nullptr;
    std::string line;
    std::string raw;  // the caller's bytes since the last line given to the door, as they came
    bool last_was_cr = false;
    EscapeKeys escape;  // a key's escape sequence is never typing
    bool connected = false;
    std::optional<uint16_t> door_task;
    int64_t last_activity_ms = 0;
  };
  struct Task {
    uint16_t node = 0;
    bool alive = false;
    int64_t pause_until = 0;
    bool program = false;
    uint64_t program_events = 0;  // output held and ends of the programs this task started
  };

  const std::deque<std::vector<uint8_t>>& mailbox(uint16_t number) const;
  Outcome host_service(uint16_t task, wire::Registers& r);
  // Whether n bytes at p lie in the task's own data segment; a refusal is logged as `what`'s.
  bool own_block(uint16_t task, const char* what, wire::FarPtr p, size_t n);
  void fossil_service(uint16_t task, wire::Registers& r);
  void send(uint16_t task, uint16_t mailbox, std::vector<uint8_t> message);
  void command(uint16_t task, uint16_t mailbox, const std::vector<uint8_t>& message);
  void show(uint16_t node, std::string_view text);
  void deliver_line(uint16_t node);
  // Closes a program's output and, for a transfer, its input.
  static void close_program_line(Program& p);
  // Takes the typed lines the door has not received out of its mailbox; answers how many.
  size_t drop_typed_lines(uint16_t node);
  int node_of_mailbox(uint16_t mailbox) const;
  wire::FarPtr user_record(uint16_t node) const;
  wire::FarPtr node_status(uint16_t node) const;
  wire::FarPtr task_entry(uint16_t task) const;
  void fill_user_record(uint16_t node, const UserInfo& user);
  void take_user_record(uint16_t node);
  std::optional<uint16_t> new_program_task(uint16_t node);
  std::string command_line(uint16_t task, const wire::Registers& r);
  void start_archiver(uint16_t task, wire::Registers& r);
  void start_transfer(uint16_t task, wire::Registers& r);
  // A console node's transfer; true when the file was copied.
  bool copy_for_console(uint16_t node, const ProgramPlan& plan);
  // Ends a program's task, writing first how its program ended into the task's entry.
  void end_program_task(uint16_t task, bool succeeded);
  void finish_program(uint16_t task, Program& p);
  // The packet a download sends, for the log: its messages and size.
  void log_packet(uint16_t node, const std::filesystem::path& file);
  // Keeps a started program as task `child`, started by `requester`.
  Program& add_program(uint16_t child, uint16_t requester, pid_t pid, int fd, const ProgramPlan& plan,
                       const std::filesystem::path& work_dir);
  bool wants_bytes(uint16_t task, const Program& p) const;
  // Moves what an unpack wrote from its own directory into its target, or removes it.
  void finish_unpack(uint16_t node, Program& p);
  // Stops a program and every process it started (its session); `why` goes into the log.
  void stop_program(uint16_t task, Program& p, const std::string& why);
  // Stops every program the task started (when the task ends).
  void stop_programs_of(uint16_t task);
  // A receiver that stored more than the board takes is stopped.
  void check_receive_limit(uint16_t task, Program& p);
  util::DosFs door_fs(uint16_t node) const;  // DOS paths of the node's door and its programs
  bool runs_program(uint16_t node) const;

  BoardSettings settings_;
  wire::FarMemory memory_;
  const util::Clock& clock_;
  HostLog& log_;
  std::vector<Node> nodes_;
  std::map<uint16_t, Task> tasks_;
  std::map<uint16_t, std::deque<std::vector<uint8_t>>> mailboxes_;
  std::map<uint16_t, uint64_t> posted_;  // messages posted per mailbox, ever
  uint16_t lock_owner_ = 0;
  uint16_t last_started_ = 0;
  uint16_t next_task_ = 1;
  bool answer_version_ = true;
  DataService* data_ = nullptr;
  uint64_t data_requests_served_ = 0;
  std::map<uint16_t, Program> programs_;
  std::map<uint16_t, uint16_t> handed_;  // a transfer a port took over: its program task -> the requester
  // Per node whose door runs: its messages.dat deflated ahead of the zip line (the host's zip
  // writer only).
  std::map<uint16_t, std::unique_ptr<PackAhead>> pack_ahead_;
  std::map<uint16_t, uint16_t> started_by_;  // task -> the task it started last
  UserChanged user_changed_;
  std::vector<CommandRecord> commands_;
  std::vector<PortCall> port_calls_;
};

}  // namespace board
