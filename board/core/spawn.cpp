#include "board/core/spawn.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace board {

pid_t spawn_child(const std::function<int()>& body, const std::filesystem::path& cwd, int in, int out, int err,
                  uint64_t file_limit) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Every descriptor of the host past the three, in one call (however many callers it serves).
  if (close_range(3, ~0U, 0) != 0)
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

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int in, int out, int err,
            uint64_t file_limit) {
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

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace board
