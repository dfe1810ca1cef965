// The fixture of the zelvic-host serve tests: a sample board made in a temporary directory and
// served over loopback telnet by the real host, which runs the real door for its callers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "tests/support/door_harness.h"
#include "tests/support/telnet_caller.h"

namespace serve_test {

class Serve : public ::testing::Test {
 protected:
  // A sample board (sysop "Sysop", password "sysop") with `nodes` nodes and the caller
  // "Jo Caller" (password "pass word 2"), whose menu is set to ANSI.  Both have CP437 screen text
  // (the sysop is asked about ANSI at each login, neither about UTF-8).
  void make_board(int nodes) {
    ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " init " + quoted(board()) + " >/dev/null"), 0);
    std::string toml = read_file(board() / "board.toml");
    toml.replace(toml.find("nodes = 4"), 9, "nodes = " + std::to_string(nodes));
    std::ofstream(board() / "board.toml") << toml;
    ASSERT_EQ(shell("printf 'pass word 2\\n' | " + std::string(ZELVIC_HOST) + " user add " + quoted(board()) +
                    " 'Jo Caller' --screen ansi,cp437 >/dev/null"),
              0);
    ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " user set " + quoted(board()) + " Sysop --screen cp437 >/dev/null"), 0);
  }
  // Sets a top-level key of board.toml (one `init` writes, or one it leaves at its default, which
  // goes in after the first line).
  void set(const std::string& key, const std::string& value) {
    std::string toml = read_file(board() / "board.toml");
    size_t at = toml.find("\n" + key + " = ");
    if (at == std::string::npos) toml.insert(toml.find('\n') + 1, key + " = " + value + "\n");
    else toml.replace(at + 1, toml.find('\n', at + 1) - at - 1, key + " = " + value);
    std::ofstream(board() / "board.toml") << toml;
  }
  // Starts the host and waits until it listens.  The port was free when it was picked, but
  // another test's host or caller may take it before this host listens; this host then cannot,
  // and another port is tried (its callers must never reach some other test's board).
  void start() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = free_port();
      const std::string listen = "127.0.0.1:" + std::to_string(port_);
      pid_ = fork();
      if (pid_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(ZELVIC_HOST, ZELVIC_HOST, "serve", board().c_str(), "--listen", listen.c_str(), nullptr);
        _exit(127);
      }
      for (auto until = Clock::now() + kWait; Clock::now() < until; usleep(10000)) {
        if (log().find(" nodes on " + listen + "\n") != std::string::npos) return;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
      }
      if (pid_ > 0) {
        ADD_FAILURE() << "the host did not listen on " << listen << " in time";
        return;
      }
    }
    ADD_FAILURE() << "the host could listen on no loopback port";
  }
  // SIGTERM, then the exit status (-1: it did not end in time).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(50000);
    }
    return -1;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // A test that failed shows what the host saw: most of what goes wrong on a line is in its log.
    if (HasFailure()) std::cout << "host.log:\n" << log() << std::flush;
  }
  std::unique_ptr<Caller> call(const char* from = nullptr) { return std::make_unique<Caller>(port_, from); }
  // Logs in; a caller who is asked about ANSI says no and gets the standard menu, one who is not
  // asked gets the ANSI menu.  True when the menu is shown.
  bool log_in(Caller& c, const std::string& name, const std::string& password, bool asked_screen,
              bool prompt_seen = false) {
    if (!c.log_in(name, password, prompt_seen)) return false;
    if (asked_screen) {
      if (!c.wait_for("ANSI graphics (y/N)? ")) return false;
      c.type("n");
    }
    return c.wait_for(asked_screen ? "[Q]uit\r\n: " : "\x1b[2J");
  }
  std::filesystem::path board() const { return dir_.path() / "board"; }
  std::string log() const { return read_file(board() / "host.log"); }

  testing_support::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace serve_test
