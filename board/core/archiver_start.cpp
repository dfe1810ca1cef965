// The archivers a task starts (service 22): the host's own zip writer and unpacker, or the
// programs of the board's settings, with their output captured for the task.
#include "board/core/programs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "board/archive/unzip_capped.h"
#include "board/archive/zip_writer.h"
#include "board/core/core.h"
#include "board/core/program_files.h"
#include "board/core/spawn.h"
#include "util/text_file.h"

namespace board {

namespace fs = std::filesystem;

// Plans the line, prepares the child's input and output pipe, takes a task for it and only then
// starts the process. Each way out with false after the plan closes the descriptors opened so far,
// removes the list folder and, once a task was taken, ends it.
bool ProgramSupervisor::start_archiver(uint16_t task, const std::string& line, uint16_t limit_asked) {
  uint16_t node = core_.tasks_[task].node;
  std::string why;
  util::DosFs dos = core_.door_fs(node);
  auto plan = plan_archiver(line, dos, why);
  if (!plan) {
    log_.log("node " + std::to_string(node) + ": program \"" + line + "\" refused: " + why);
    return false;
  }
  // Without a list file the child finds end of file at once on its input.
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  fs::path list_dir;
  if (plan->list_file) {
    // zip reads the names of the list file; they are DOS names, so the host resolves each one.
    std::string names, entry;
    auto reader = util::TextReader::open(*plan->list_file);
    while (reader && reader->read_line(entry, 1024)) {
      if (entry.empty()) continue;
      auto resolved = task_path(entry, dos, why);
      // A name that cannot be resolved is logged and left out; the others are still passed on.
      if (!resolved) {
        log_.log("node " + std::to_string(node) + ": list entry \"" + entry + "\" refused: " + why);
        continue;
      }
      names += resolved->string() + "\n";
    }
    // Named after the asking task, since the child has no task number yet.
    list_dir = settings_.dir / "tmp" / ("list-" + std::to_string(task));
    std::error_code ec;
    fs::create_directories(list_dir, ec);
    // The unnamed stream ends with this statement, so the names are written out and the file
    // closed before it is opened again for reading.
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
    return false;
  }
  // Taken before the process is started, so that a full task table is noticed while there is no
  // child to stop.
  auto child = core_.new_program_task(node);
  if (!child) {
    close(in);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!list_dir.empty()) fs::remove_all(list_dir, cleanup);
    log_.log("node " + std::to_string(node) + ": no free task for \"" + line + "\"");
    return false;
  }
  // An unpack writes at most the board's limit, or the lower limit the door asks for (SI, MiB).
  uint64_t limit_mib = settings_.unpack_limit_mib;
  // The door can lower the limit but not raise it: with 500 MiB on the board, asking for 100 gives
  // 100, asking for 900 leaves 500, and 0 asks for nothing.
  if (limit_asked != 0) limit_mib = std::min<uint64_t>(limit_mib, limit_asked);
  // MiB to bytes: 100 becomes 104857600.
  const uint64_t unpack_limit = limit_mib << 20;
  const bool own_unpacker = plan->unpack_archive && settings_.unpacker == "host";
  plan->host_zip = plan->argv[0] == "zip" && settings_.zip_program == BoardSettings::ZipProgram::host;
  pid_t pid = -1;
  if (plan->host_zip) {
    const std::vector<std::string> argv = plan->argv;
    std::shared_ptr<const AheadSlices> ahead;
    // Without an entry for this node the writer gets a null pointer and has nothing prepared to
    // draw on.
    if (auto it = pack_ahead_.find(node); it != pack_ahead_.end()) ahead = it->second->hand_over();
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
            // A write to the pipe may take fewer bytes than offered, so the loop goes on from the
            // first one not taken. An error drops the rest of this text.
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
            // mkdir also fails on a directory that already exists, so the program starts in an
            // empty one of its own.
            if (mkdir(staging.c_str(), 0700) != 0) return 50;
            // The last argument is where the program unpacks to; only this copy changes, not the
            // plan.
            argv.back() = staging.string();
          }
          std::vector<char*> args;
          for (auto& a : argv) args.push_back(a.data());
          // execvp finds the end of the arguments by the null pointer; the others point into argv,
          // which must not change from here on.
          args.push_back(nullptr);
          execvp(args[0], args.data());
          // Reached only when execvp failed; 127 is also the shell's status for a command not
          // found.
          return 127;
        },
        settings_.node_dir(node), in, pipe_fds[1], pipe_fds[1], unpack ? unpack_limit : 0);
  }
  close(in);
  // The host must drop its own write end, or reading the pipe would never reach end of file after
  // the child has ended.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    if (!list_dir.empty()) fs::remove_all(list_dir, cleanup);
    core_.end_program_task(*child, false);
    log_.log("node " + std::to_string(node) + ": cannot start \"" + line + "\": " + std::strerror(errno));
    return false;
  }
  // The pipe's read end and the list folder go into the program's record, so nothing below closes
  // or removes them.
  Program& program = add_program(*child, task, pid, pipe_fds[0], *plan, list_dir);
  program.own_unpacker = own_unpacker;
  program.unpack_limit = unpack_limit;
  std::string what = own_unpacker ? std::string("the host's unpacker") : plan->argv[0];
  if (plan->unpack_archive) what += ", at most " + std::to_string(unpack_limit) + " bytes";
  log_.log("node " + std::to_string(node) + ": running \"" + line + "\" as task " + std::to_string(*child) + " (" +
           what + ")" + (plan->host_zip ? " with the host's zip writer" : ""));
  return true;
}

}  // namespace board
