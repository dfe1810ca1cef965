// The programs the host starts for its tasks: archivers with their output captured, transfer
// programs on the caller's line (or a transfer a port takes over itself), each as a task of its
// own.  Each program's process and descriptors are owned here; one still running when the
// supervisor goes is killed with everything it started.  (programs.cpp: their course and end;
// archiver_start.cpp and transfer_start.cpp: how each kind starts.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/archive/pack_ahead.h"
#include "board/base/settings.h"
#include "board/core/child_process.h"
#include "board/core/program_output.h"
#include "board/core/program_plan.h"
#include "util/unique_fd.h"
#include "util/clock.h"

namespace board {

class HostCore;
class HostLog;
class TransferRelay;

class ProgramSupervisor {
 public:
  // `core` is the host whose nodes, tasks and mailboxes the programs belong to.
  ProgramSupervisor(const BoardSettings& settings, const util::Clock& clock, HostLog& log, HostCore& core)
      : settings_(settings), clock_(clock), log_(log), core_(core) {}
  ~ProgramSupervisor();  // programs still running are stopped
  ProgramSupervisor(const ProgramSupervisor&) = delete;
  ProgramSupervisor& operator=(const ProgramSupervisor&) = delete;

  // Starts the archiver of the command line `line` for `task` (service 22); `limit_mib` (not
  // 0) is the door's own lower limit for an unpack.  Whether it runs.
  bool start_archiver(uint16_t task, const std::string& line, uint16_t limit_mib);
  // Starts the transfer program of `line` for `task` on its caller's line (service 15).
  bool start_transfer(uint16_t task, const std::string& line);

  // The door of `node` started or ended: its messages.dat is deflated ahead of its zip line (the
  // host's zip writer only) while it runs.
  void door_started(uint16_t node);
  void door_ended(uint16_t node) { pack_ahead_.erase(node); }

  // The descriptors the front end watches, and one turn over all programs.
  std::vector<int> fds() const;
  void pump();
  bool running() const { return !programs_.empty(); }
  // Whether a program the task started still runs (the task waits for it to end).
  bool waits_for_program(uint16_t task) const;
  // Whether a program runs for the node.
  bool runs_for(uint16_t node) const;
  // A transfer the node's port took over has ended.
  void transfer_handed(uint16_t node, bool succeeded);
  // The task that `task` started last (0: none).
  uint16_t started_by(uint16_t task) const;
  // The output an archiver task holds for its requester (nullptr when it is no running program).
  std::string* output_of(uint16_t task);
  // The caller's bytes for a running transfer program.
  void to_program(uint16_t task, std::string_view bytes);
  // The caller of a running transfer program has gone: the program loses its line.
  void line_lost(uint16_t task);
  // Stops every program the task started (when the task ends).
  void stop_programs_of(uint16_t task);

 private:
  struct Program {
    uint16_t requester = 0;
    util::UniqueFd out;                        // an archiver's or a transfer program's output (a pipe)
    util::UniqueFd in;                         // a transfer program's input (a socket)
    ChildProcess process;                // in a session of its own: stopped with all it started
    bool succeeded = false;              // the program ended with status 0 (and a transfer's file was stored)
    std::string output;                  // an archiver's output not yet read by the task
    std::optional<ProgramOutput> shown;  // turns an archiver's output into what the caller reads
    std::string to_program;              // the caller's bytes not yet taken by a transfer program
    ProgramPlan plan;
    std::filesystem::path work_dir;  // a receiver's own directory, a list file's directory
    int64_t started_ms = 0;
    int end_signal = 0;                    // the signal that ended it, 0 when it exited
    bool stopped = false;                  // the host stopped it (time limit, receive limit, its door ended)
    bool over_limit = false;               // a receiver that got more than the board takes
    uint64_t line_bytes = 0;               // the caller's bytes handed to a receiver
    uint64_t checked_at = 0;               // line_bytes when the receiver's directory was last measured
    int exit_status = -1;                  // its exit status when it exited
    bool own_unpacker = false;             // the host's own unpacker (not Info-ZIP unzip)
    uint64_t unpack_limit = 0;             // an unpack's limit in bytes
    std::unique_ptr<TransferRelay> relay;  // a transfer's bytes moved on a thread of their own

    bool exited() const { return !process.running(); }
    // Closes its output and, for a transfer, its input.
    void close_line() {
      out.reset();
      in.reset();
    }
  };

  // A console node's transfer; true when the file was copied.
  bool copy_for_console(uint16_t node, const ProgramPlan& plan);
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
  // A receiver that stored more than the board takes is stopped.
  void check_receive_limit(uint16_t task, Program& p);

  const BoardSettings& settings_;
  const util::Clock& clock_;
  HostLog& log_;
  HostCore& core_;
  std::map<uint16_t, Program> programs_;
  std::map<uint16_t, uint16_t> handed_;  // a transfer a port took over: its program task -> the requester
  // Per node whose door runs: its messages.dat deflated ahead of the zip line.
  std::map<uint16_t, std::unique_ptr<PackAhead>> pack_ahead_;
  std::map<uint16_t, uint16_t> started_by_;  // task -> the task it started last
};

}  // namespace board
