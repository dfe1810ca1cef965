#include "board/core/programs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "board/core/core.h"
#include "board/core/program_files.h"
#include "board/core/spawn.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOutputHeld = 64 * 1024;  // output read ahead of the task; more waits in the pipe

constexpr uint64_t kReceiveCheckEvery = 256 * 1024;  // line bytes between looks at a receiver's file

}  // namespace

ProgramSupervisor::~ProgramSupervisor() {
  for (auto& [task, p] : programs_) {
    p.process = ChildProcess();  // killed and reaped
    p.relay.reset();             // before its descriptors go
    p.close_line();
    std::error_code ec;
    if (!p.work_dir.empty()) fs::remove_all(p.work_dir, ec);
  }
}

void ProgramSupervisor::door_started(uint16_t node) {
  if (settings_.zip_program != BoardSettings::ZipProgram::host) return;
  // The cores beside the door's and the host's own: the collection writes faster than a dozen
  // cores deflate, and every slice left behind is deflated while the caller waits for the zip.
  // They run only when nothing else wants the processor.
  const int cores = int(std::thread::hardware_concurrency());
  const unsigned threads = unsigned(std::clamp(cores - 2, 1, 16));
  pack_ahead_[node] =
      std::make_unique<PackAhead>(settings_.node_dir(node) / "qwk" / "messages.dat", DeflateOptions{}, threads);
}

ProgramSupervisor::Program& ProgramSupervisor::add_program(uint16_t child, uint16_t requester, pid_t pid, int fd,
                                                           const ProgramPlan& plan, const fs::path& work_dir) {
  set_nonblocking(fd);
  Program& p = programs_[child];
  p.requester = requester;
  p.process = ChildProcess(pid, ChildProcess::Reach::group);
  p.out.reset(fd);
  p.plan = plan;
  p.work_dir = work_dir;
  p.started_ms = clock_.now_ms();
  started_by_[requester] = child;
  return p;
}

bool ProgramSupervisor::wants_bytes(uint16_t task, const Program& p) const {
  if (!p.out.open()) return false;
  if (p.plan.kind == ProgramPlan::Kind::archiver) return p.output.size() < kOutputHeld;
  const Node& n = core_.nodes_[core_.tasks_.at(task).node];
  return !n.port || !n.connected || n.port->can_take_more();
}

bool ProgramSupervisor::waits_for_program(uint16_t task) const {
  for (const auto& [id, p] : programs_)
    if (p.requester == task) return true;
  for (const auto& [id, requester] : handed_)
    if (requester == task) return true;
  return false;
}

void ProgramSupervisor::transfer_handed(uint16_t node, bool succeeded) {
  for (auto it = handed_.begin(); it != handed_.end(); ++it) {
    auto t = core_.tasks_.find(it->first);
    if (t == core_.tasks_.end() || t->second.node != node) continue;
    uint16_t child = it->first;
    handed_.erase(it);
    log_.log("node " + std::to_string(node) + ": the handed transfer " + (succeeded ? "reached the caller" : "failed"));
    core_.end_program_task(child, succeeded);
    return;
  }
}

std::vector<int> ProgramSupervisor::fds() const {
  std::vector<int> fds;
  for (const auto& [task, p] : programs_)
    if (p.relay)
      fds.push_back(p.relay->notice_fd());
    else if (wants_bytes(task, p))
      fds.push_back(p.out.get());
  return fds;
}

void ProgramSupervisor::finish_program(uint16_t task, Program& p) {
  uint16_t node = core_.tasks_[task].node;
  Node& n = core_.nodes_[node];
  std::error_code ec;
  if (p.plan.kind == ProgramPlan::Kind::receive) {
    const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
    auto [total, largest] = dir_bytes(p.work_dir);
    if (total > limit || (!p.succeeded && (p.end_signal == SIGXFSZ || largest >= limit))) p.over_limit = true;
  }
  if (p.plan.kind == ProgramPlan::Kind::receive && (!p.succeeded || p.over_limit)) {
    // A receiver that failed or was stopped left at most part of a file: none of it is kept.
    log_.log("node " + std::to_string(node) + ": the transfer was incomplete (" +
             std::to_string(dir_bytes(p.work_dir).first) + " bytes received); the partial file was removed");
    p.succeeded = false;
  } else if (p.plan.kind == ProgramPlan::Kind::receive) {
    // What the receiver got goes under the name the door gave, never one the sender chose.
    fs::path got;
    for (fs::directory_iterator it(p.work_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2) && !it->is_symlink(e2) && (got.empty() || it->path() < got)) got = it->path();
    }
    if (!got.empty()) {
      std::string why;
      const uintmax_t size = fs::file_size(got, ec);
      if (move_received(got, p.plan.file, why)) {
        log_.log("node " + std::to_string(node) + ": received " + std::to_string(size) + " bytes as " +
                 p.plan.file.filename().string());
      } else {
        log_.log("node " + std::to_string(node) + ": the received file could not be stored: " + why);
        p.succeeded = false;
      }
    } else {
      log_.log("node " + std::to_string(node) + ": the transfer brought no file");
      p.succeeded = false;
    }
  }
  if (!p.work_dir.empty()) fs::remove_all(p.work_dir, ec);
  if (p.plan.unpack_archive) finish_unpack(node, p);
  if (n.transfer_task == task) {
    n.transfer_task.reset();
    n.transfer_over = true;
    if (n.port) n.port->end_transfer();
  }
  if (p.over_limit)
    core_.show(node, "\rThe upload is larger than the " + std::to_string(uint64_t(settings_.receive_limit_mib) << 20) +
                         " bytes this board takes; the transfer was stopped.\r");
}

void ProgramSupervisor::finish_unpack(uint16_t node, Program& p) {
  // An unpack keeps what it writes in a directory of its own until it is done: the host's own
  // unpacker moves it into the target itself; what Info-ZIP unzip wrote is moved here when it
  // ended on its own (status 0, or 1 for warnings) within the limit.  Whatever is left goes.
  std::error_code ec;
  const fs::path staging = staging_dir(p.plan.unpack_target, p.process.pid());
  if (!p.own_unpacker && !p.stopped && p.end_signal == 0 && p.exit_status <= 1 && fs::is_directory(staging, ec)) {
    if (dir_bytes(staging).first > p.unpack_limit) {
      core_.show(node,
                 "The archive unpacks to more than " + std::to_string(p.unpack_limit) + " bytes; nothing was kept.\r");
      log_.log("node " + std::to_string(node) + ": unzip wrote more than " + std::to_string(p.unpack_limit) +
               " bytes; nothing was kept");
      p.succeeded = false;
    } else {
      for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
        fs::rename(it->path(), p.plan.unpack_target / it->path().filename(), e2);
      }
    }
  }
  fs::remove_all(staging, ec);
}

void ProgramSupervisor::stop_program(uint16_t task, Program& p, const std::string& why) {
  if (!p.process.running() || p.stopped) return;
  p.stopped = true;
  p.process.signal(SIGKILL);
  log_.log("node " + std::to_string(core_.tasks_[task].node) + ": task " + std::to_string(task) + " (" +
           p.plan.argv[0] + ") was stopped: " + why);
}

void ProgramSupervisor::stop_programs_of(uint16_t task) {
  for (auto& [id, p] : programs_)
    if (p.requester == task) stop_program(id, p, "the task that started it ended");
  for (auto it = handed_.begin(); it != handed_.end();) {
    if (it->second != task) {
      ++it;
      continue;
    }
    uint16_t child = it->first;
    it = handed_.erase(it);
    core_.end_program_task(child, false);
  }
}

void ProgramSupervisor::check_receive_limit(uint16_t task, Program& p) {
  if (p.line_bytes - p.checked_at < kReceiveCheckEvery) return;
  p.checked_at = p.line_bytes;
  const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
  if (dir_bytes(p.work_dir).first <= limit) return;
  p.over_limit = true;
  stop_program(task, p, "it received more than " + std::to_string(limit) + " bytes");
}

void ProgramSupervisor::pump() {
  for (auto it = programs_.begin(); it != programs_.end();) {
    uint16_t task = it->first;
    Program& p = it->second;
    bool transfer = p.plan.kind != ProgramPlan::Kind::archiver;
    // The task that started the program looks for its output and its end between yields: either
    // wakes it at once, not at the end of its yield.
    auto requester = core_.tasks_.find(p.requester);
    const size_t held = p.output.size();
    const bool was_exited = p.exited(), line_was_open = p.out.open();
    auto wake_requester = [&] {
      if (requester != core_.tasks_.end()) ++requester->second.program_events;
    };
    if (p.relay) {
      // The relay's thread moves the bytes; the loop counts them and takes the line back.
      p.relay->take_notices();
      p.line_bytes = p.relay->to_program();
      if (p.relay->done()) {
        p.relay.reset();
        p.close_line();
      }
    }
    char buf[16384];
    while (!p.relay && wants_bytes(task, p)) {
      ssize_t got = read(p.out.get(), buf, sizeof buf);
      if (got > 0) {
        if (transfer) {
          Node& n = core_.nodes_[core_.tasks_[task].node];
          if (n.port && n.connected) n.port->write(std::string_view(buf, size_t(got)));
        } else {
          // Files in the folder the node's door runs in are named relative to it, as the door does.
          if (!p.shown) {
            p.shown.emplace(settings_.node_dir(core_.tasks_[task].node), settings_.drives);
            if (!p.plan.unpack_target.empty())
              p.shown->name_as(staging_dir(p.plan.unpack_target, p.process.pid()), p.plan.unpack_target);
          }
          p.output += p.shown->take(std::string_view(buf, size_t(got)));
        }
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (p.shown) p.output += p.shown->finish();
      p.close_line();
    }
    if (transfer && !p.relay && p.in.open() && !p.to_program.empty()) {
      ssize_t put = ::send(p.in.get(), p.to_program.data(), p.to_program.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        p.to_program.erase(0, size_t(put));
        p.line_bytes += uint64_t(put);
      }
    }
    if (p.plan.kind == ProgramPlan::Kind::receive && !p.exited()) check_receive_limit(task, p);
    if (!transfer && !p.exited() && clock_.now_ms() - p.started_ms > int64_t(settings_.archiver_time_limit) * 1000)
      stop_program(task, p, "it ran longer than " + std::to_string(settings_.archiver_time_limit) + " seconds");
    if (!p.exited()) {
      if (auto ended = p.process.poll()) {
        const int status = *ended;
        p.succeeded = !p.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        p.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        p.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        log_.log("task " + std::to_string(task) + " (" + p.plan.argv[0] + ") ended with status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
      }
    }
    if (p.output.size() > held || p.exited() != was_exited || (line_was_open && !p.out.open())) wake_requester();
    // A task ends once its program has, its output is all read, and nothing more can come.
    if (p.exited() && !p.out.open() && p.output.empty()) {
      wake_requester();
      finish_program(task, p);
      bool succeeded = p.succeeded;
      it = programs_.erase(it);
      core_.end_program_task(task, succeeded);
    } else {
      ++it;
    }
  }
}

bool ProgramSupervisor::runs_for(uint16_t node) const {
  for (const auto& [task, p] : programs_) {
    auto t = core_.tasks_.find(task);
    if (t != core_.tasks_.end() && t->second.node == node) return true;
  }
  for (const auto& [task, requester] : handed_) {
    auto t = core_.tasks_.find(task);
    if (t != core_.tasks_.end() && t->second.node == node) return true;
  }
  return false;
}

uint16_t ProgramSupervisor::started_by(uint16_t task) const {
  auto it = started_by_.find(task);
  return it == started_by_.end() ? 0 : it->second;
}

std::string* ProgramSupervisor::output_of(uint16_t task) {
  auto it = programs_.find(task);
  return it == programs_.end() ? nullptr : &it->second.output;
}

void ProgramSupervisor::to_program(uint16_t task, std::string_view bytes) {
  auto p = programs_.find(task);
  if (p != programs_.end()) p->second.to_program.append(bytes);
}

void ProgramSupervisor::line_lost(uint16_t task) {
  auto p = programs_.find(task);
  if (p != programs_.end()) p->second.process.signal(SIGTERM);
}

}  // namespace board
