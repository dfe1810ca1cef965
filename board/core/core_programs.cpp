// The programs the host starts for its tasks.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "board/core/core.h"
#include "board/core/unzip_capped.h"
#include "board/core/zip_writer.h"
#include "board/core/packet_note.h"
#include "wire/layout.h"
#include "util/le.h"
#include "util/text_file.h"

namespace board {

using wire::FarPtr;
using wire::Registers;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxCommandLine = 512;
constexpr size_t kOutputHeld = 64 * 1024;  // output read ahead of the task; more waits in the pipe

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

constexpr uint64_t kReceiveCheckEvery = 256 * 1024;  // line bytes between looks at a receiver's file
constexpr int kProgramPipeBytes = 256 * 1024;        // a transfer program's output ahead of the relay

// Starts a child in `cwd` with the given standard descriptors that runs `body` and ends with its
// answer.  The child is in a session of its own, without a controlling terminal, so that nothing
// it runs can ask the host's terminal for anything, and the host can stop it with all it started
// (its process group).  `file_limit` (not 0) is the most any file it writes may hold.
pid_t spawn_child(const std::function<int()>& body, const fs::path& cwd, int in, int out, int err,
                  uint64_t file_limit) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (file_limit > 0) {
    rlimit limit{rlim_t(file_limit), rlim_t(file_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    rlimit no_core{0, 0};  // a program stopped at the limit leaves no core file
    setrlimit(RLIMIT_CORE, &no_core);
  }
  _exit(body());
}

// Starts argv[0] (looked up on PATH).
pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, int in, int out, int err,
            uint64_t file_limit = 0) {
  return spawn_child(
      [&] {
        std::vector<char*> args;
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
      },
      cwd, in, out, err, file_limit);
}

// Where an unpack by process `pid` writes until it is done (a hidden directory in its target).
fs::path staging_dir(const fs::path& target, pid_t pid) { return target / (".unpack-" + std::to_string(pid)); }

// Bytes in the regular files directly in `dir`, and the largest of them.
std::pair<uint64_t, uint64_t> dir_bytes(const fs::path& dir) {
  uint64_t total = 0, largest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
    uint64_t size = it->file_size(e2);
    if (e2) continue;
    total += size;
    largest = std::max(largest, size);
  }
  return {total, largest};
}

bool copy_file(const fs::path& from, const fs::path& to, std::string& why) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) why = ec.message();
  return !ec;
}

// A received file goes into place by a rename where its directory and the target's are on one
// file system (nothing is copied, and a name already there is replaced whole, a link by that name
// too, not what it points to); else it is copied.
bool move_received(const fs::path& from, const fs::path& to, std::string& why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return copy_file(from, to, why);
}

}  // namespace

void HostCore::close_program_line(Program& p) {
  if (p.fd >= 0) close(std::exchange(p.fd, -1));
  if (p.in_fd >= 0) close(std::exchange(p.in_fd, -1));
}

HostCore::~HostCore() {
  for (auto& [task, p] : programs_) {
    if (p.pid > 0 && !p.exited) {
      kill(-p.pid, SIGKILL);
      waitpid(p.pid, nullptr, 0);
    }
    p.relay.reset();  // before its descriptors go
    close_program_line(p);
    std::error_code ec;
    if (!p.work_dir.empty()) fs::remove_all(p.work_dir, ec);
  }
}

util::DosFs HostCore::door_fs(uint16_t node) const {
  return util::DosFs(settings_.node_dir(node), settings_.drives, settings_.keep_case);
}

std::optional<uint16_t> HostCore::new_program_task(uint16_t node) {
  for (uint16_t i = 0; i + 1 < image::kMaxTasks; ++i) {
    uint16_t candidate = uint16_t(1 + (next_task_ - 1 + i) % (image::kMaxTasks - 1));
    if (task_alive(candidate)) continue;
    next_task_ = uint16_t(candidate + 1);
    tasks_[candidate] = Task{node, true, 0, true};
    memory_.write16(task_entry(candidate).plus(wire::task_entry::state), 1);
    memory_.write16(task_entry(candidate).plus(wire::task_entry::program_result), 0xFFFF);
    return candidate;
  }
  return std::nullopt;
}

void HostCore::end_program_task(uint16_t task, bool succeeded) {
  memory_.write16(task_entry(task).plus(wire::task_entry::program_result), succeeded ? 0 : 1);
  end_task(task);
}

std::string HostCore::command_line(uint16_t task, const Registers& r) {
  FarPtr p{r.es, r.bx};
  if (p.segment != task_segment(task)) return {};
  return memory_.read_text(p, std::min<size_t>(kMaxCommandLine, 65536 - p.offset));
}

void HostCore::start_archiver(uint16_t task, Registers& r) {
  r.ax = 0;
  uint16_t node = tasks_[task].node;
  std::string line = command_line(task, r), why;
  util::DosFs dos = door_fs(node);
  auto plan = plan_archiver(line, dos, why);
  if (!plan) {
    log_.log("node " + std::to_string(node) + ": program \"" + line + "\" refused: " + why);
    return;
  }
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  fs::path list_dir;
  if (plan->list_file) {
    // zip reads the names of the list file; they are DOS names, so the host resolves each one.
    std::string names, entry;
    auto reader = util::TextReader::open(*plan->list_file);
    while (reader && reader->read_line(entry, 1024)) {
      if (entry.empty()) continue;
      auto resolved = task_path(entry, dos, why);
      if (!resolved) {
        log_.log("node " + std::to_string(node) + ": list entry \"" + entry + "\" refused: " + why);
        continue;
      }
      names += resolved->string() + "\n";
    }
    list_dir = settings_.dir / "tmp" / ("list-" + std::to_string(task));
    std::error_code ec;
    fs::create_directories(list_dir, ec);
    std::ofstream(list_dir / "names", std::ios::trunc) << names;
    close(in);
    in = open((list_dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
  }
  int pipe_fds[2];
  std::error_code cleanup;
  if (in < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (in >= 0) close(in);
    if (!list_dir.empty()) fs::remove_all(list_dir, cleanup);
    log_.log("node " + std::to_string(node) + ": cannot start \"" + line + "\": " + std::strerror(errno));
    return;
  }
  auto child = new_program_task(node);
  if (!child) {
    close(in);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!list_dir.empty()) fs::remove_all(list_dir, cleanup);
    log_.log("node " + std::to_string(node) + ": no free task for \"" + line + "\"");
    return;
  }
  // An unpack writes at most the board's limit, or the lower limit the door asks for (SI, MiB).
  uint64_t limit_mib = settings_.unpack_limit_mib;
  if (r.si != 0) limit_mib = std::min<uint64_t>(limit_mib, r.si);
  const uint64_t unpack_limit = limit_mib << 20;
  const bool own_unpacker = plan->unpack_archive && settings_.unpacker == "host";
  plan->host_zip = plan->argv[0] == "zip" && settings_.zip_program == BoardSettings::ZipProgram::host;
  pid_t pid = -1;
  if (plan->host_zip) {
    const std::vector<std::string> argv = plan->argv;
    std::shared_ptr<const AheadSlices> ahead;
    if (auto it = pack_ahead_.find(node); it != pack_ahead_.end()) ahead = it->second->slices();
    pid = spawn_child(
        [&] {
          // Streams of their own: the host's stdio buffers, copied into the child, are not its to flush.
          std::FILE* names = fdopen(dup(0), "r");
          std::FILE* out = fdopen(dup(1), "w");
          return names && out ? run_zip_writer(argv, names, out, {}, ahead.get()) : 15;
        },
        settings_.node_dir(node), in, pipe_fds[1], pipe_fds[1], 0);
  } else if (own_unpacker) {
    const fs::path archive = *plan->unpack_archive, target = plan->unpack_target;
    pid = spawn_child(
        [&] {
          UnzipResult result = unzip_capped(archive, target, unpack_limit, [](std::string_view text) {
            for (size_t at = 0; at < text.size();) {
              ssize_t w = write(1, text.data() + at, text.size() - at);
              if (w <= 0) return;
              at += size_t(w);
            }
          });
          return int(result.status);
        },
        settings_.node_dir(node), in, pipe_fds[1], pipe_fds[1], unpack_limit);
  } else {
    std::vector<std::string> argv = plan->argv;
    const bool unpack = bool(plan->unpack_archive);
    const fs::path target = plan->unpack_target;
    pid = spawn_child(
        [&] {
          if (unpack) {
            // Info-ZIP unzip unpacks into a directory of its own; the host moves what it wrote.
            fs::path staging = staging_dir(target, getpid());
            if (mkdir(staging.c_str(), 0700) != 0) return 50;
            argv.back() = staging.string();
          }
          std::vector<char*> args;
          for (auto& a : argv) args.push_back(a.data());
          args.push_back(nullptr);
          execvp(args[0], args.data());
          return 127;
        },
        settings_.node_dir(node), in, pipe_fds[1], pipe_fds[1], unpack ? unpack_limit : 0);
  }
  close(in);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    if (!list_dir.empty()) fs::remove_all(list_dir, cleanup);
    end_program_task(*child, false);
    log_.log("node " + std::to_string(node) + ": cannot start \"" + line + "\": " + std::strerror(errno));
    return;
  }
  Program& program = add_program(*child, task, pid, pipe_fds[0], *plan, list_dir);
  program.own_unpacker = own_unpacker;
  program.unpack_limit = unpack_limit;
  std::string what = own_unpacker ? std::string("the host's unpacker") : plan->argv[0];
  if (plan->unpack_archive) what += ", at most " + std::to_string(unpack_limit) + " bytes";
  log_.log("node " + std::to_string(node) + ": running \"" + line + "\" as task " + std::to_string(*child) + " (" +
           what + ")" + (plan->host_zip ? " with the host's zip writer" : ""));
  r.ax = 1;
}

HostCore::Program& HostCore::add_program(uint16_t child, uint16_t requester, pid_t pid, int fd,
                                        const ProgramPlan& plan, const fs::path& work_dir) {
  set_nonblocking(fd);
  Program& p = programs_[child];
  p.requester = requester;
  p.pid = pid;
  p.fd = fd;
  p.plan = plan;
  p.work_dir = work_dir;
  p.started_ms = clock_.now_ms();
  started_by_[requester] = child;
  return p;
}

bool HostCore::copy_for_console(uint16_t node, const ProgramPlan& plan) {
  std::string why;
  std::error_code ec;
  if (plan.kind == ProgramPlan::Kind::send) {
    log_packet(node, plan.file);
    fs::create_directories(settings_.dir / "downloads", ec);
    fs::path to = settings_.dir / "downloads" / plan.file.filename();
    if (copy_file(plan.file, to, why)) {
      show(node, "\r[" + plan.file.filename().string() + " (" + std::to_string(fs::file_size(to, ec)) +
                     " bytes) saved in the board's downloads folder]\r");
      log_.log("node " + std::to_string(node) + ": download " + plan.file.filename().string() + " copied to downloads (" +
               std::to_string(fs::file_size(to, ec)) + " bytes)");
    } else {
      log_.log("node " + std::to_string(node) + ": download " + plan.file.filename().string() + " failed: " + why);
      return false;
    }
    return true;
  }
  // An upload is the newest reply packet in the uploads folder.
  fs::path newest;
  fs::file_time_type newest_time{};
  for (fs::directory_iterator it(settings_.dir / "uploads", ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!it->is_regular_file() || ext != ".rep") continue;
    if (newest.empty() || it->last_write_time() > newest_time) {
      newest = it->path();
      newest_time = it->last_write_time();
    }
  }
  if (newest.empty()) {
    show(node, "\r[no reply packet in the board's uploads folder]\r");
    log_.log("node " + std::to_string(node) + ": upload: no .rep file in uploads");
    return false;
  }
  if (copy_file(newest, plan.file, why)) {
    show(node, "\r[" + newest.filename().string() + " taken from the board's uploads folder]\r");
    log_.log("node " + std::to_string(node) + ": upload " + newest.filename().string() + " (" +
             std::to_string(fs::file_size(newest, ec)) + " bytes) taken as " + plan.file.filename().string());
    // A packet taken is moved to uploads/done, so that a later upload does not post it again.
    fs::path done = settings_.dir / "uploads" / "done";
    fs::create_directories(done, ec);
    fs::path to = done / newest.filename();
    for (int n = 1; fs::exists(to, ec) && n < 1000; ++n)
      to = done / (newest.stem().string() + "." + std::to_string(n) + newest.extension().string());
    fs::rename(newest, to, ec);
    if (ec) log_.log("node " + std::to_string(node) + ": " + newest.filename().string() +
                     " could not be moved to uploads/done: " + ec.message());
    return true;
  }
  log_.log("node " + std::to_string(node) + ": upload failed: " + why);
  return false;
}

void HostCore::start_transfer(uint16_t task, Registers& r) {
  r.ax = 0;
  uint16_t node = tasks_[task].node;
  std::string line = command_line(task, r), why;
  auto plan = plan_transfer(line, door_fs(node), why);
  // The program being loaded takes the attach information the task posted for it.
  auto& attach = mailboxes_[wire::kAttachMailbox];
  auto info = std::find_if(attach.begin(), attach.end(), [&](const std::vector<uint8_t>& m) {
    return m.size() >= 4 && util::get16(m.data()) == wire::attach_info::code_attach && util::get16(m.data() + 2) == node;
  });
  if (!plan || info == attach.end()) {
    log_.log("node " + std::to_string(node) + ": loader refused \"" + line + "\": " +
             (plan ? std::string("no attach information was posted for it") : why));
    return;
  }
  auto child = new_program_task(node);
  if (!child) {
    log_.log("node " + std::to_string(node) + ": no free task for \"" + line + "\"");
    return;
  }
  attach.erase(info);
  started_by_[task] = *child;
  Node& n = nodes_[node];
  const CallerPort::HandOver handed = n.port ? n.port->hand_over(*plan) : CallerPort::HandOver::none;
  if (handed != CallerPort::HandOver::none) {
    if (plan->kind == ProgramPlan::Kind::send) log_packet(node, plan->file);
    log_.log("node " + std::to_string(node) + ": " + plan->file.filename().string() +
             (plan->kind == ProgramPlan::Kind::send ? " handed to the caller's connection" : " taken from the caller's upload") +
             (handed == CallerPort::HandOver::failed ? " failed" : ""));
    if (handed == CallerPort::HandOver::pending) handed_[*child] = task;
    else end_program_task(*child, handed == CallerPort::HandOver::done);
    r.ax = 1;
    return;
  }
  if (!n.port || !n.port->begin_transfer()) {
    bool copied = copy_for_console(node, *plan);
    end_program_task(*child, copied);
    r.ax = 1;
    return;
  }
  // The program reads the caller's bytes from a socket and writes its own into a pipe: a pipe
  // packs a sender's many small writes into pages, where a socket keeps a buffer for each, and
  // both ends pay for that per write.
  int pair[2], out[2];
  fs::path work = settings_.dir / "tmp" / ("transfer-" + std::to_string(*child));
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (null >= 0) close(null);
    n.port->end_transfer();
    end_program_task(*child, false);
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : {pair[0], pair[1], null})
      if (fd >= 0) close(fd);
    n.port->end_transfer();
    end_program_task(*child, false);
    return;
  }
  fcntl(out[0], F_SETPIPE_SZ, kProgramPipeBytes);  // where the system allows it
  const bool receive = plan->kind == ProgramPlan::Kind::receive;
  pid_t pid = spawn(plan->argv, receive ? work : settings_.node_dir(node), pair[1], out[1], null,
                    receive ? uint64_t(settings_.receive_limit_mib) << 20 : 0);
  close(pair[1]);
  close(out[1]);
  close(null);
  if (pid < 0) {
    close(pair[0]);
    close(out[0]);
    n.port->end_transfer();
    end_program_task(*child, false);
    log_.log("node " + std::to_string(node) + ": cannot start " + plan->argv[0] + ": " + std::strerror(errno));
    return;
  }
  Program& p = add_program(*child, task, pid, out[0], *plan, work);
  p.in_fd = pair[0];
  set_nonblocking(p.in_fd);
  // What the caller sent after the door took his choice is his own transfer program starting up
  // (an X or Ymodem receiver's first 'C', a Zmodem receiver's header with its CR): it is the
  // program's, not lines for the door.  The bytes since the last line go to the program; lines
  // the door has not taken are dropped (a header the line editor had cut to text is no use to
  // the program, whose protocol asks again).
  p.to_program = std::exchange(n.raw, {});
  n.line.clear();
  n.last_was_cr = false;
  if (size_t dropped = drop_typed_lines(node))
    log_.log("node " + std::to_string(node) + ": " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
             " the caller's side sent after the door took its choice dropped (its transfer program's)");
  n.transfer_task = *child;
  if (plan->kind == ProgramPlan::Kind::send) log_packet(node, plan->file);
  // The bytes go by on a thread of the port's own where it can (the loop keeps the rest).
  p.relay = n.port->relay_transfer(p.fd, p.in_fd, p.to_program);
  if (p.relay) p.to_program.clear();
  std::error_code size_ec;
  log_.log("node " + std::to_string(node) + ": transfer " + plan->argv[0] + " " + plan->file.filename().string() +
           (plan->kind == ProgramPlan::Kind::send
                ? " (" + std::to_string(fs::file_size(plan->file, size_ec)) + " bytes)"
                : std::string()) +
           " started as task " + std::to_string(*child));
  r.ax = 1;
}

bool HostCore::wants_bytes(uint16_t task, const Program& p) const {
  if (p.fd < 0) return false;
  if (p.plan.kind == ProgramPlan::Kind::archiver) return p.output.size() < kOutputHeld;
  const Node& n = nodes_[tasks_.at(task).node];
  return !n.port || !n.connected || n.port->can_take_more();
}

bool HostCore::waits_for_program(uint16_t task) const {
  for (const auto& [id, p] : programs_)
    if (p.requester == task) return true;
  for (const auto& [id, requester] : handed_)
    if (requester == task) return true;
  return false;
}

void HostCore::transfer_handed(uint16_t node, bool succeeded) {
  for (auto it = handed_.begin(); it != handed_.end(); ++it) {
    auto t = tasks_.find(it->first);
    if (t == tasks_.end() || t->second.node != node) continue;
    uint16_t child = it->first;
    handed_.erase(it);
    log_.log("node " + std::to_string(node) + ": the handed transfer " + (succeeded ? "reached the caller" : "failed"));
    end_program_task(child, succeeded);
    return;
  }
}

std::vector<int> HostCore::program_fds() const {
  std::vector<int> fds;
  for (const auto& [task, p] : programs_)
    if (p.relay) fds.push_back(p.relay->notice_fd());
    else if (wants_bytes(task, p)) fds.push_back(p.fd);
  return fds;
}

void HostCore::log_packet(uint16_t node, const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".qwk") return;
  if (auto note = packet_note(file))
    log_.log("node " + std::to_string(node) + ": packet " + file.filename().string() + " made: " +
             std::to_string(note->messages) + " messages, " + std::to_string(note->bytes) + " bytes");
}

void HostCore::finish_program(uint16_t task, Program& p) {
  uint16_t node = tasks_[task].node;
  Node& n = nodes_[node];
  std::error_code ec;
  if (p.plan.kind == ProgramPlan::Kind::receive) {
    const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
    auto [total, largest] = dir_bytes(p.work_dir);
    if (total > limit || (!p.succeeded && (p.end_signal == SIGXFSZ || largest >= limit))) p.over_limit = true;
  }
  if (p.plan.kind == ProgramPlan::Kind::receive && (!p.succeeded || p.over_limit)) {
    // A receiver that failed or was stopped left at most part of a file: none of it is kept.
    log_.log("node " + std::to_string(node) + ": the transfer was incomplete (" +
             std::to_string(dir_bytes(p.work_dir).first) +
             " bytes received); the partial file was removed");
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
    show(node, "\rThe upload is larger than the " + std::to_string(uint64_t(settings_.receive_limit_mib) << 20) +
                   " bytes this board takes; the transfer was stopped.\r");
}

void HostCore::finish_unpack(uint16_t node, Program& p) {
  // An unpack keeps what it writes in a directory of its own until it is done: the host's own
  // unpacker moves it into the target itself; what Info-ZIP unzip wrote is moved here when it
  // ended on its own (status 0, or 1 for warnings) within the limit.  Whatever is left goes.
  std::error_code ec;
  const fs::path staging = staging_dir(p.plan.unpack_target, p.pid);
  if (!p.own_unpacker && !p.stopped && p.end_signal == 0 && p.exit_status <= 1 && fs::is_directory(staging, ec)) {
    if (dir_bytes(staging).first > p.unpack_limit) {
      show(node, "The archive unpacks to more than " + std::to_string(p.unpack_limit) +
                     " bytes; nothing was kept.\r");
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

void HostCore::stop_program(uint16_t task, Program& p, const std::string& why) {
  if (p.exited || p.pid <= 0 || p.stopped) return;
  p.stopped = true;
  kill(-p.pid, SIGKILL);
  log_.log("node " + std::to_string(tasks_[task].node) + ": task " + std::to_string(task) + " (" + p.plan.argv[0] +
           ") was stopped: " + why);
}

void HostCore::stop_programs_of(uint16_t task) {
  for (auto& [id, p] : programs_)
    if (p.requester == task) stop_program(id, p, "the task that started it ended");
  for (auto it = handed_.begin(); it != handed_.end();) {
    if (it->second != task) {
      ++it;
      continue;
    }
    uint16_t child = it->first;
    it = handed_.erase(it);
    end_program_task(child, false);
  }
}

void HostCore::check_receive_limit(uint16_t task, Program& p) {
  if (p.line_bytes - p.checked_at < kReceiveCheckEvery) return;
  p.checked_at = p.line_bytes;
  const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
  if (dir_bytes(p.work_dir).first <= limit) return;
  p.over_limit = true;
  stop_program(task, p, "it received more than " + std::to_string(limit) + " bytes");
}

void HostCore::pump_programs() {
  for (auto it = programs_.begin(); it != programs_.end();) {
    uint16_t task = it->first;
    Program& p = it->second;
    bool transfer = p.plan.kind != ProgramPlan::Kind::archiver;
    // The task that started the program looks for its output and its end between yields: either
    // wakes it at once, not at the end of its yield.
    auto requester = tasks_.find(p.requester);
    const size_t held = p.output.size();
    const bool was_exited = p.exited, line_was_open = p.fd >= 0;
    auto wake_requester = [&] {
      if (requester != tasks_.end()) ++requester->second.program_events;
    };
    if (p.relay) {
      // The relay's thread moves the bytes; the loop counts them and takes the line back.
      p.relay->take_notices();
      p.line_bytes = p.relay->to_program();
      if (p.relay->done()) {
        p.relay.reset();
        close_program_line(p);
      }
    }
    char buf[16384];
    while (!p.relay && wants_bytes(task, p)) {
      ssize_t got = read(p.fd, buf, sizeof buf);
      if (got > 0) {
        if (transfer) {
          Node& n = nodes_[tasks_[task].node];
          if (n.port && n.connected) n.port->write(std::string_view(buf, size_t(got)));
        } else {
          if (!p.shown) p.shown.emplace(settings_.door_dir(), settings_.drives);
          p.output += p.shown->take(std::string_view(buf, size_t(got)));
        }
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (p.shown) p.output += p.shown->finish();
      close_program_line(p);
    }
    if (transfer && !p.relay && p.in_fd >= 0 && !p.to_program.empty()) {
      ssize_t put = ::send(p.in_fd, p.to_program.data(), p.to_program.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        p.to_program.erase(0, size_t(put));
        p.line_bytes += uint64_t(put);
      }
    }
    if (p.plan.kind == ProgramPlan::Kind::receive && !p.exited) check_receive_limit(task, p);
    if (!transfer && !p.exited && clock_.now_ms() - p.started_ms > int64_t(settings_.archiver_time_limit) * 1000)
      stop_program(task, p, "it ran longer than " + std::to_string(settings_.archiver_time_limit) + " seconds");
    if (!p.exited && p.pid > 0) {
      int status = 0;
      if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
        p.exited = true;
        p.succeeded = !p.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        p.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        p.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        log_.log("task " + std::to_string(task) + " (" + p.plan.argv[0] + ") ended with status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
      }
    }
    if (p.output.size() > held || p.exited != was_exited || (line_was_open && p.fd < 0)) wake_requester();
    // A task ends once its program has, its output is all read, and nothing more can come.
    if (p.exited && p.fd < 0 && p.output.empty()) {
      wake_requester();
      finish_program(task, p);
      bool succeeded = p.succeeded;
      it = programs_.erase(it);
      end_program_task(task, succeeded);
    } else {
      ++it;
    }
  }
}

}  // namespace board
