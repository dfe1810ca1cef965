// The transfers a task starts (service 15): a transfer program on the caller's line, a transfer
// the caller's port takes over itself, or a copy to or from the board's folders for the console.
#include "board/core/programs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/archive/packet_note.h"
#include "board/core/core.h"
#include "board/core/program_files.h"
#include "board/core/spawn.h"
#include "wire/layout.h"
#include "util/le.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr int kProgramPipeBytes = 256 * 1024;  // a transfer program's output ahead of the relay

}  // namespace

bool ProgramSupervisor::copy_for_console(uint16_t node, const ProgramPlan& plan) {
  std::string why;
  std::error_code ec;
  if (plan.kind == ProgramPlan::Kind::send) {
    log_packet(node, plan.file);
    fs::create_directories(settings_.dir / "downloads", ec);
    fs::path to = settings_.dir / "downloads" / plan.file.filename();
    if (copy_file(plan.file, to, why)) {
      core_.show(node, "\r[" + plan.file.filename().string() + " (" + std::to_string(fs::file_size(to, ec)) +
                           " bytes) saved in the board's downloads folder]\r");
      log_.log("node " + std::to_string(node) + ": download " + plan.file.filename().string() +
               " copied to downloads (" + std::to_string(fs::file_size(to, ec)) + " bytes)");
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
    core_.show(node, "\r[no reply packet in the board's uploads folder]\r");
    log_.log("node " + std::to_string(node) + ": upload: no .rep file in uploads");
    return false;
  }
  if (copy_file(newest, plan.file, why)) {
    core_.show(node, "\r[" + newest.filename().string() + " taken from the board's uploads folder]\r");
    log_.log("node " + std::to_string(node) + ": upload " + newest.filename().string() + " (" +
             std::to_string(fs::file_size(newest, ec)) + " bytes) taken as " + plan.file.filename().string());
    // A packet taken is moved to uploads/done, so that a later upload does not post it again.
    fs::path done = settings_.dir / "uploads" / "done";
    fs::create_directories(done, ec);
    fs::path to = done / newest.filename();
    for (int n = 1; fs::exists(to, ec) && n < 1000; ++n)
      to = done / (newest.stem().string() + "." + std::to_string(n) + newest.extension().string());
    fs::rename(newest, to, ec);
    if (ec)
      log_.log("node " + std::to_string(node) + ": " + newest.filename().string() +
               " could not be moved to uploads/done: " + ec.message());
    return true;
  }
  log_.log("node " + std::to_string(node) + ": upload failed: " + why);
  return false;
}

bool ProgramSupervisor::start_transfer(uint16_t task, const std::string& line) {
  uint16_t node = core_.tasks_[task].node;
  std::string why;
  auto plan = plan_transfer(line, core_.door_fs(node), why);
  // The program being loaded takes the attach information the task posted for it.
  auto& attach = core_.mailboxes_.edit(wire::kAttachMailbox);
  auto info = std::find_if(attach.begin(), attach.end(), [&](const std::vector<uint8_t>& m) {
    return m.size() >= 4 && util::get16(m.data()) == wire::attach_info::code_attach &&
           util::get16(m.data() + 2) == node;
  });
  if (!plan || info == attach.end()) {
    log_.log("node " + std::to_string(node) + ": loader refused \"" + line +
             "\": " + (plan ? std::string("no attach information was posted for it") : why));
    return false;
  }
  auto child = core_.new_program_task(node);
  if (!child) {
    log_.log("node " + std::to_string(node) + ": no free task for \"" + line + "\"");
    return false;
  }
  attach.erase(info);
  started_by_[task] = *child;
  Node& n = core_.nodes_[node];
  const CallerPort::HandOver handed = n.port ? n.port->hand_over(*plan) : CallerPort::HandOver::none;
  if (handed != CallerPort::HandOver::none) {
    if (plan->kind == ProgramPlan::Kind::send) log_packet(node, plan->file);
    log_.log("node " + std::to_string(node) + ": " + plan->file.filename().string() +
             (plan->kind == ProgramPlan::Kind::send ? " handed to the caller's connection"
                                                    : " taken from the caller's upload") +
             (handed == CallerPort::HandOver::failed ? " failed" : ""));
    if (handed == CallerPort::HandOver::pending)
      handed_[*child] = task;
    else
      core_.end_program_task(*child, handed == CallerPort::HandOver::done);
    return true;
  }
  if (!n.port || !n.port->begin_transfer()) {
    bool copied = copy_for_console(node, *plan);
    core_.end_program_task(*child, copied);
    return true;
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
    core_.end_program_task(*child, false);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : {pair[0], pair[1], null})
      if (fd >= 0) close(fd);
    n.port->end_transfer();
    core_.end_program_task(*child, false);
    return false;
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
    core_.end_program_task(*child, false);
    log_.log("node " + std::to_string(node) + ": cannot start " + plan->argv[0] + ": " + std::strerror(errno));
    return false;
  }
  Program& p = add_program(*child, task, pid, out[0], *plan, work);
  p.in.reset(pair[0]);
  set_nonblocking(p.in.get());
  // What the caller sent after the door took his choice is his own transfer program starting up
  // (an X or Ymodem receiver's first 'C', a Zmodem receiver's header with its CR): it is the
  // program's, not lines for the door.  The bytes since the last line go to the program; lines
  // the door has not taken are dropped (a header the line editor had cut to text is no use to
  // the program, whose protocol asks again).
  p.to_program = n.line.take_raw();
  if (size_t dropped = core_.drop_typed_lines(node))
    log_.log("node " + std::to_string(node) + ": " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
             " the caller's side sent after the door took its choice dropped (its transfer program's)");
  n.transfer_task = *child;
  if (plan->kind == ProgramPlan::Kind::send) log_packet(node, plan->file);
  // The bytes go by on a thread of the port's own where it can (the loop keeps the rest).
  p.relay = n.port->relay_transfer(p.out.get(), p.in.get(), p.to_program);
  if (p.relay) p.to_program.clear();
  std::error_code size_ec;
  log_.log("node " + std::to_string(node) + ": transfer " + plan->argv[0] + " " + plan->file.filename().string() +
           (plan->kind == ProgramPlan::Kind::send
                ? " (" + std::to_string(fs::file_size(plan->file, size_ec)) + " bytes)"
                : std::string()) +
           " started as task " + std::to_string(*child));
  return true;
}

void ProgramSupervisor::log_packet(uint16_t node, const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".qwk") return;
  if (auto note = packet_note(file))
    log_.log("node " + std::to_string(node) + ": packet " + file.filename().string() +
             " made: " + std::to_string(note->messages) + " messages, " + std::to_string(note->bytes) + " bytes");
}

}  // namespace board
