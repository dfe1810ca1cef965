// A scripted caller of the board's telnet nodes, built on the same protocol library as the host:
// the tests of zelvic-host serve and its benchmarks call the board with it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"

namespace serve_test {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(20);          // the longest any single step may take
constexpr auto kTransferWait = std::chrono::seconds(90);  // a whole transfer program's run

inline int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using testing_support::quoted;
using testing_support::read_file;

// A loopback port nobody listens on just now.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A caller with a telnet client: what the board shows collects in `screen`.  For a transfer the
// caller runs a program (rz or sz) on its side: the data bytes from the board go to the program's
// standard input and what the program writes goes back through the telnet library.
class Caller {
 public:
  // `from`: the loopback address to call from (127.0.0.2 and on are other callers' addresses).
  explicit Caller(int port, const char* from = nullptr) {
    static const telnet_telopt_t options[] = {
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {-1, 0, 0},
    };
    telnet_ = telnet_init(options, &Caller::on_event, 0, this);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        usleep(50000);
      }
    }
  }
  ~Caller() {
    hang_up();
    telnet_free(telnet_);
  }

  bool connected() const { return fd_ >= 0; }

  // Waits until the screen shows `text` after what earlier waits consumed.
  bool wait_for(const std::string& text) { return wait_for_any({text}) == 0; }
  // Waits for the first of `texts` to show; answers its index, -1 when none came in time.
  int wait_for_any(const std::vector<std::string>& texts) {
    auto until = Clock::now() + kWait;
    while (true) {
      size_t first = std::string::npos;
      int which = -1;
      for (size_t i = 0; i < texts.size(); ++i) {
        size_t at = screen.find(texts[i], seen_);
        if (at < first) {
          first = at;
          which = int(i);
        }
      }
      if (which >= 0) {
        seen_ = first + texts[size_t(which)].size();
        return which;
      }
      if (closed_ || Clock::now() > until || !receive(until)) return -1;
    }
  }
  // Waits until the board has hung up.
  bool wait_closed() {
    auto until = Clock::now() + kWait;
    while (!closed_ && Clock::now() < until) receive(until);
    return closed_;
  }
  // Answers the login's two questions: the name once "Name: " shows (unless the caller has seen
  // it already), the password once "Password: " shows.  False when one did not come in time.
  bool log_in(const std::string& name, const std::string& password, bool prompt_seen = false) {
    if (!prompt_seen && !wait_for("Name: ")) return false;
    type(name);
    if (!wait_for("Password: ")) return false;
    type(password);
    return true;
  }
  void type(const std::string& line) {
    std::string bytes = line + "\r\n";
    telnet_send(telnet_, bytes.data(), bytes.size());
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Runs `argv` in `dir` on the caller's side of the line until it ends; answers its exit status
  // (-1 when it had to be stopped).  What the board sends after the program has ended shows on
  // the screen again, and so does what the program never read: the board's next words may come
  // while the receiver is still on its way out (its last ACK has ended the board's sender), and
  // a terminal shows what its receiver left.
  int run_transfer(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    const int unread = to_child[0];  // kept open to read back what the program left
    close(from_child[1]);
    program_in_ = to_child[1];
    int out = from_child[0];
    fcntl(program_in_, F_SETFL, O_NONBLOCK);
    fcntl(out, F_SETFL, O_NONBLOCK);
    // Bytes that came with the prompt before the program started are the program's.
    to_program_ = screen.substr(seen_);
    screen.resize(seen_);

    auto until = Clock::now() + kTransferWait;
    while (out >= 0 && Clock::now() < until) {
      pollfd p[3] = {{out, POLLIN, 0}, {program_in_, short(to_program_.empty() ? 0 : POLLOUT), 0}, {-1, 0, 0}};
      // The board's bytes are taken only as fast as the program reads them.
      if (fd_ >= 0 && !closed_ && to_program_.size() < (1u << 20)) p[2] = {fd_, POLLIN, 0};
      if (poll(p, 3, 1000) < 0) break;
      if (p[0].revents) {
        char buf[16384];
        ssize_t r = read(out, buf, sizeof buf);
        if (r > 0) {
          telnet_send(telnet_, buf, size_t(r));
        } else if (r == 0 || errno != EAGAIN) {
          close(out);
          out = -1;
        }
      }
      if (p[1].revents & POLLOUT) {
        ssize_t w = write(program_in_, to_program_.data(), to_program_.size());
        if (w > 0) to_program_.erase(0, size_t(w));
      }
      if (p[2].revents) receive_now();
    }
    if (out >= 0) close(out);
    close(program_in_);
    program_in_ = -1;
    seen_ = screen.size();
    int status = 0, result = -1;
    rusage used{};
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = wait4(pid, &status, WNOHANG, &used) == pid;
      if (!ended) usleep(50000);
    }
    if (ended) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &used);
    }
    program_cpu_seconds = cpu_seconds(used);
    // The program has ended: what it left in its input, then what it was never given, is the
    // board's to show.
    fcntl(unread, F_SETFL, O_NONBLOCK);
    char buf[16384];
    for (ssize_t r; (r = read(unread, buf, sizeof buf)) > 0;) screen.append(buf, size_t(r));
    close(unread);
    screen += to_program_;
    to_program_.clear();
    return result;
  }

  static double cpu_seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }

  std::string screen;
  bool board_echoes = false;  // the board said WILL ECHO
  bool board_binary = false;  // the board said WILL BINARY at least once
  double program_cpu_seconds = 0;  // user+system time of the last run_transfer's program

 private:
  bool receive(Clock::time_point until) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (poll(&p, 1, std::max(ms, 0)) <= 0) return false;
    return receive_now();
  }
  bool receive_now() {
    char buf[16384];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      closed_ = true;
      return false;
    }
    telnet_recv(telnet_, buf, size_t(r));
    return true;
  }
  static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* c = static_cast<Caller*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        if (c->program_in_ >= 0) c->to_program_.append(ev->data.buffer, ev->data.size);
        else c->screen.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        if (c->fd_ >= 0) send(c->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
        break;
      case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_ECHO) c->board_echoes = true;
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) c->board_binary = true;
        break;
      default: break;
    }
  }

  telnet_t* telnet_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
  size_t seen_ = 0;
  int program_in_ = -1;     // a transfer program's standard input while it runs
  std::string to_program_;  // board bytes it has not read yet
};

}  // namespace serve_test
