#include "board/core/task_server.h"
#include "board/core/door_end.h"
#include "wire/door_exit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/core/node_folder.h"
#include "wire/channel.h"
#include "wire/services.h"
#include "util/dos_path.h"
#include "util/door_command_line.h"

namespace board {

namespace {
constexpr int64_t kReapIntervalMs = 200;
// A task that has yielded this many times in a row with nothing coming for it (a door waiting at
// its menu) is answered after a longer pause; anything that arrives for it still wakes it at once.
constexpr int kQuietTurns = 20;
constexpr int64_t kQuietTickMs = 1000;
}

int64_t TaskServer::yield_due(uint16_t task, const Child& c) const {
  if (c.quiet_turns < kQuietTurns || core_.waits_for_program(task)) return c.since + kTickMs;
  // Quiet tasks are answered on a common beat, between half a pause and one and a half pauses
  // after they yielded, so that the host wakes once a beat for all of them rather than once for
  // each.
  return (c.since + kQuietTickMs / 2 + kQuietTickMs - 1) / kQuietTickMs * kQuietTickMs;
}

std::unique_ptr<SharedImage> SharedImage::create(size_t size, std::string& error) {
  int fd = memfd_create("zelvic-image", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
    error = std::string("cannot create the shared image: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    error = std::string("cannot map the shared image: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedImage>(new SharedImage(fd, static_cast<uint8_t*>(p), size));
}

SharedImage::~SharedImage() {
  munmap(data_, size_);
  close(fd_);
}

std::filesystem::path find_program(const std::string& name, const std::filesystem::path& board_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    fs::path p(name);
    return p.is_absolute() ? p : board_dir / p;
  }
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (fs::path dir : {self.parent_path(), self.parent_path() / ".." / "door"}) {
      if (fs::exists(dir / name, ec)) return fs::canonical(dir / name, ec);
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      fs::path dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dir.empty() && access((dir / name).c_str(), X_OK) == 0) return dir / name;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return name;
}

// A door still running is killed and reaped with its Child, and its channel closed.
TaskServer::~TaskServer() = default;

std::optional<uint16_t> TaskServer::spawn_door(uint16_t node, const std::vector<std::string>& argv,
                                                const std::filesystem::path& workdir) {
  if (argv.empty()) return std::nullopt;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    core_.log().log(std::string("cannot make a channel: ") + std::strerror(errno));
    return std::nullopt;
  }
  auto task = core_.start_door_task(node);
  if (!task) {
    close(pair[0]);
    close(pair[1]);
    return std::nullopt;
  }
  std::filesystem::path program = find_program(argv[0], core_.settings().dir);
  std::string environment = std::to_string(pair[1]) + "," + std::to_string(image_.fd()) + "," +
                            std::to_string(image_.size()) + "," + std::to_string(core_.task_segment(*task));
  std::string drives = util::DosFs::format_drives(core_.settings().drives);

  pid_t pid = fork();
  if (pid == 0) {
    // The door's standard input is not the caller's: everything the caller types goes through
    // the host.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    fcntl(pair[1], F_SETFD, 0);
    fcntl(image_.fd(), F_SETFD, 0);
    if (chdir(workdir.c_str()) != 0) _exit(127);
    setenv(wire::kTaskEnvironment, environment.c_str(), 1);
    setenv("ZELVIC_DRIVES", drives.c_str(), 1);
    if (core_.settings().keep_case) setenv("ZELVIC_KEEP_CASE", "1", 1);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    copy[0] = program.string();
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    core_.log().log(std::string("cannot start the door: ") + std::strerror(errno));
    core_.end_task(*task);
    return std::nullopt;
  }
  core_.log().log("node " + std::to_string(node) + ": started " + program.string() + " (pid " + std::to_string(pid) + ")");
  Child& c = children_[*task];
  c = Child{};
  c.node = node;
  c.fd.reset(pair[0]);
  c.process = ChildProcess(pid, ChildProcess::Reach::process);
  return task;
}

std::optional<uint16_t> TaskServer::spawn_node_door(uint16_t node, const std::vector<std::string>& extra) {
  std::string why;
  auto folder = prepare_door_folder(core_.settings(), node, core_.log(), why);
  if (!folder) {
    core_.log().log("node " + std::to_string(node) + ": the door's folder is not ready: " + why);
    return std::nullopt;
  }
  BoardSettings settings = core_.settings();
  std::error_code ec;
  if (std::filesystem::exists(settings.dir / "board.toml", ec)) {
    std::string error;
    if (auto now = load_settings(settings.dir, error)) {
      if (now->door_command != door_command_)
        core_.log().log("door_command in board.toml is now: " + now->door_command);
      door_command_ = now->door_command;
    } else {
      core_.log().log("node " + std::to_string(node) + ": " + error + "; the door starts with the door_command before");
    }
  }
  settings.door_command = door_command_;
  std::vector<std::string> argv = door_argv(settings);
  // A mistyped switch is passed over by the door: the sysop reads which, once for each door_command.
  if (!argv.empty() && door_command_checked_ != door_command_) {
    door_command_checked_ = door_command_;
    for (const std::string& word : util::read_door_command_line({argv.begin() + 1, argv.end()}).passed_over)
      core_.log().log("door_command: the door passes over " + word +
                      " (none of its switches, or a value it does not take: qwkdoor --help)");
  }
  if (!argv.empty()) argv.insert(argv.end(), extra.begin(), extra.end());
  return spawn_door(node, argv, *folder);
}

std::vector<int> TaskServer::channel_fds() const {
  std::vector<int> fds;
  for (auto& [task, c] : children_)
    if (c.fd.open() && !c.waiting) fds.push_back(c.fd.get());
  return fds;
}

int TaskServer::next_timeout_ms() const {
  int64_t now = core_.clock().now_ms();
  int64_t best = -1;
  for (auto& [task, c] : children_) {
    if (!c.waiting) continue;
    int64_t due = c.kind == HostCore::Outcome::wait_pause ? core_.pause_until(task) : yield_due(task, c);
    int64_t wait = std::max<int64_t>(due - now, 0);
    if (best < 0 || wait < best) best = wait;
  }
  return int(best);
}

void TaskServer::answer(Child& c, const wire::Registers& regs) {
  auto bytes = wire::encode_answer(regs);
  c.waiting = false;
  if (::send(c.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
    // The task has gone; its end is noticed when the channel closes.
  }
}

void TaskServer::handle(uint16_t task, Child& c, uint8_t number, wire::Registers regs) {
  wire::Registers asked = regs;
  HostCore::Outcome outcome = core_.interrupt(task, number, regs);
  // Looking at an empty mailbox, yielding and the carrier test are what a waiting task does;
  // anything else (a message sent or received, a program started) means it is busy again.
  const auto service = wire::Service(asked.ah());
  bool waiting_call = number == wire::kFossilInterrupt ||
                      (number == wire::kHostInterrupt &&
                       (service == wire::Service::yield || (service == wire::Service::pending && regs.ax == 0) ||
                        (service == wire::Service::receive && outcome != HostCore::Outcome::done)));
  if (!waiting_call) c.quiet_turns = 0;
  if (outcome == HostCore::Outcome::done) {
    answer(c, regs);
    core_.answered(task);
    return;
  }
  c.waiting = true;
  // A yield ends at once when something came since the last one was answered: the task looked
  // for it (in shared memory, which the host does not see) somewhere in between, perhaps just
  // before it came.  At most one turn more, and nothing is waited for a tick that has come.
  c.arrivals = outcome == HostCore::Outcome::wait_yield ? c.arrivals_answered : core_.arrivals(task);
  c.kind = outcome;
  c.number = number;
  c.regs = asked;
  c.since = core_.clock().now_ms();
}

void TaskServer::on_readable(int fd) {
  for (auto& [task, c] : children_) {
    if (c.fd.get() != fd) continue;
    uint8_t buf[wire::kChannelRequestSize];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t r = read(fd, buf + got, sizeof buf - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        finish(task);
        return;
      }
      got += size_t(r);
    }
    uint8_t number;
    wire::Registers regs;
    wire::decode_request(buf, number, regs);
    handle(task, c, number, regs);
    return;
  }
}

void TaskServer::service_waiting() {
  int64_t now = core_.clock().now_ms();
  for (auto& [task, c] : children_) {
    if (!c.waiting) continue;
    bool tick_over = now - c.since >= kTickMs;
    switch (c.kind) {
      case HostCore::Outcome::wait_yield:
        // Something new for the task ends its yield; what was already waiting does not, or a
        // door with a line typed ahead would spin while it waits for a program.
        if (core_.arrivals(task) != c.arrivals) {
          c.quiet_turns = 0;
          c.arrivals_answered = core_.arrivals(task);
          answer(c, c.regs);
        } else if (now >= yield_due(task, c)) {
          ++c.quiet_turns;
          c.arrivals_answered = core_.arrivals(task);
          answer(c, c.regs);
        }
        break;
      case HostCore::Outcome::wait_pause:
        if (now >= core_.pause_until(task)) answer(c, c.regs);
        break;
      case HostCore::Outcome::wait_receive:
      case HostCore::Outcome::wait_lock: {
        wire::Registers regs = c.regs;
        HostCore::Outcome outcome = core_.interrupt(task, c.number, regs);
        if (outcome == HostCore::Outcome::done) {
          answer(c, regs);
        } else if (c.kind == HostCore::Outcome::wait_receive && tick_over) {
          regs = c.regs;
          regs.ax = wire::kReceiveNothing;
          answer(c, regs);
        } else if (outcome != c.kind) {
          c.kind = outcome;
          c.since = now;
        }
        break;
      }
      case HostCore::Outcome::done:
        break;
    }
  }
  // A task that ends closes its channel, which finish() notices at once; this look for children
  // that ended otherwise runs when the loop was told of an ended child, or else a few times a
  // second, not on every service call.
  if (reap_when_told_ ? !reap_due_ : now - last_reap_ < kReapIntervalMs) return;
  reap_due_ = false;
  last_reap_ = now;
  for (auto it = children_.begin(); it != children_.end();) {
    if (auto status = it->second.process.poll()) log_end(it->first, it->second, *status);
    if (!it->second.process.running()) {
      uint16_t task = it->first;
      it = children_.erase(it);
      core_.end_task(task);
    } else {
      ++it;
    }
  }
}

void TaskServer::finish(uint16_t task) {
  auto it = children_.find(task);
  if (it == children_.end()) return;
  it->second.fd.reset();
  it->second.waiting = false;
  if (auto status = it->second.process.wait()) log_end(task, it->second, *status);
}

void TaskServer::log_end(uint16_t task, const Child& c, int wait_status) {
  ended_[task] = wait_status;
  std::string reason = door_end_reason(wait_status);
  // Which setting it was the door told the caller only: its last line says it to the sysop too.
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == wire::door_exit::cannot_run &&
      !core_.last_door_line(c.node).empty())
    reason += " (the door said \"" + core_.last_door_line(c.node) + "\")";
  core_.log().log("node " + std::to_string(c.node) + ": the door (task " + std::to_string(task) + ") ended: " + reason);
}

bool TaskServer::alive(uint16_t task) const { return children_.count(task) != 0; }

std::optional<int> TaskServer::exit_status(uint16_t task) const {
  auto it = ended_.find(task);
  if (it == ended_.end() || !WIFEXITED(it->second)) return std::nullopt;
  return WEXITSTATUS(it->second);
}

bool TaskServer::idle(uint16_t task) const {
  auto it = children_.find(task);
  if (it == children_.end() || !it->second.waiting) return false;
  auto kind = it->second.kind;
  return (kind == HostCore::Outcome::wait_yield || kind == HostCore::Outcome::wait_receive) && !core_.has_wakeup(task);
}

void TaskServer::kill(uint16_t task) {
  auto it = children_.find(task);
  if (it != children_.end()) it->second.process.signal(SIGKILL);
}

}  // namespace board
