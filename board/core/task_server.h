// The host process's side of its tasks: each task is a child process with the shared image mapped
// from a memory file and a socket pair as its channel.  A waiting service (yield, an empty
// receive, a pause, the lock) is answered when something arrives for the task or a tick passes,
// so a door that waits costs next to no processor time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "board/base/command_words.h"
#include "board/core/child_process.h"
#include "board/core/core.h"
#include "util/unique_fd.h"

namespace board {

// The shared image in a memory file that child processes map.
class SharedImage {
 public:
  static std::unique_ptr<SharedImage> create(size_t size, std::string& error);
  ~SharedImage();
  std::span<uint8_t> bytes() { return {data_, size_}; }
  int fd() const { return fd_; }
  size_t size() const { return size_; }

 private:
  SharedImage(int fd, uint8_t* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  int fd_;
  uint8_t* data_;
  size_t size_;
};

class TaskServer {
 public:
  TaskServer(HostCore& core, SharedImage& image)
      : core_(core), image_(image), door_command_(core.settings().door_command) {}
  ~TaskServer();

  // Starts `argv` as the door of `node`, in `workdir`.
  std::optional<uint16_t> spawn_door(uint16_t node, const std::vector<std::string>& argv,
                                     const std::filesystem::path& workdir);
  // Starts the board's door (door_command) for `node` in the node's working folder, made ready
  // first when each node has one of its own.  door_command is read from board.toml anew for
  // every door, so that a change (crashmail-setup's /busy=) holds from the next caller on.
  // `extra`: switches added to the command line for this door (a web node's count run).
  std::optional<uint16_t> spawn_node_door(uint16_t node, const std::vector<std::string>& extra = {});
  // The door's command the last door started with.
  const std::string& door_command() const { return door_command_; }

  // The channel descriptors to watch, and the time (ms) until a waiting task must be answered
  // (-1: none is waiting).
  std::vector<int> channel_fds() const;
  int next_timeout_ms() const;
  // A channel is readable.
  void on_readable(int fd);
  // Answers the waiting tasks whose wait is over; reaps ended children.
  void service_waiting();
  // The loop tells the server when a child has ended (SIGCHLD): from then on it looks for ended
  // children only when told, not a few times a second on every wake-up.
  void reap_when_told() { reap_when_told_ = true; }
  void child_ended() { reap_due_ = true; }
  bool alive(uint16_t task) const;
  // The exit status of an ended door task (nullopt while it runs, or when a signal ended it).
  std::optional<int> exit_status(uint16_t task) const;
  // The task waits (yields or receives) with nothing for it in its mailboxes: it is idle.
  bool idle(uint16_t task) const;
  // Ends a task's process (after the caller has gone and the door did not end by itself).
  void kill(uint16_t task);

 private:
  struct Child {
    uint16_t node = 0;
    util::UniqueFd fd;           // the channel (closed after the process is gone, below)
    ChildProcess process;  // killed and reaped when the Child goes while it runs
    bool waiting = false;
    HostCore::Outcome kind = HostCore::Outcome::done;
    uint8_t number = 0;
    wire::Registers regs;
    int64_t since = 0;
    int quiet_turns = 0;  // yields in a row that nothing came for
    uint64_t arrivals = 0;  // what a yield's arrivals are measured from (below)
    uint64_t arrivals_answered = 0;  // the task's arrivals when its last yield was answered
  };
  // When a yield that nothing ends is answered.
  int64_t yield_due(uint16_t task, const Child& c) const;
  void handle(uint16_t task, Child& c, uint8_t number, wire::Registers regs);
  void answer(Child& c, const wire::Registers& regs);
  void finish(uint16_t task);
  void log_end(uint16_t task, const Child& c, int wait_status);

  HostCore& core_;
  SharedImage& image_;
  std::string door_command_;  // door_command as board.toml had it at the last door start
  std::string door_command_checked_;  // the door_command whose passed-over words were logged
  std::map<uint16_t, Child> children_;
  std::map<uint16_t, int> ended_;  // the wait status of the last task of each number that ended
  int64_t last_reap_ = 0;
  bool reap_when_told_ = false;
  bool reap_due_ = false;
};

// Finds a program by name: a path as given, else beside the running host program, else on PATH.
std::filesystem::path find_program(const std::string& name, const std::filesystem::path& board_dir);

}  // namespace board
