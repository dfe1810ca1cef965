// Doors posting echo replies at the same moment, each in a process of its own as on a board with
// several nodes: node n posts the same number of replies into two shared areas, each with a
// subject of its own and a text of its own letter, and the checks find each reply once.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/rep_packet.h"

namespace posting_nodes {

inline std::string subject_of(int node, int j) { return "n" + std::to_string(node) + "r" + std::to_string(j); }

// Makes the door of `h` node `node` of `nodes` posting ones, on a board with a node to spare and
// the shared folder `shared` as its drive E:.
inline void make_node(testing_support::DoorHarness& h, const std::filesystem::path& shared, int node, int nodes) {
  h.options().settings.drives['E'] = shared;
  h.options().settings.nodes = nodes + 1;
  h.options().node = uint16_t(node);
}

// The letter node `node`'s texts are made of.
inline char letter_of(int node) { return char('a' + node); }

// Node `node`'s replies: `count` into each of conferences 65 and 66, interleaved, with 300
// bytes of its letter.
inline std::vector<upload_test::Reply> node_replies(int node, int count) {
  std::vector<upload_test::Reply> replies;
  for (int j = 0; j < count; ++j)
    for (uint16_t conference : {uint16_t(65), uint16_t(66)}) {
      upload_test::Reply r;
      r.conference = conference;
      r.subject = subject_of(node, j);
      r.text = std::string(300, letter_of(node)) + upload_test::kE;
      replies.push_back(r);
    }
  return replies;
}

// A child process that runs `body` and ends with its answer as the exit status (5 when it
// throws); -1 when there is no child.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = 5;
  try {
    status = body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child %d: %s\n", int(::getpid()), e.what());
  } catch (...) {
  }
  ::_exit(status);
}

// Nodes 1 to `count`, each a child process running `run_node(node)`.
class Nodes {
 public:
  // Call it under ASSERT_NO_FATAL_FAILURE.
  void start(int count, const std::function<int(int node)>& run_node) {
    for (int node = 1; node <= count; ++node) {
      const pid_t pid = fork_child([&] { return run_node(node); });
      ASSERT_GT(pid, 0);
      pids_.push_back(pid);
    }
  }
  // True while a node has not ended; a node that has is reaped, its status kept.
  bool running() {
    bool any = false;
    for (pid_t pid : pids_) {
      if (ended_.count(pid)) continue;
      int status = -1;
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == 0) any = true;
      else ended_[pid] = got == pid ? status : -1;  // -1: lost, which fails the check
    }
    return any;
  }
  // Waits for every node; each must have ended with status 0.
  void expect_all_succeeded() {
    for (pid_t pid : pids_) {
      if (!ended_.count(pid)) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ended_[pid] = status;
      }
      const int status = ended_[pid];
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }

 private:
  std::vector<pid_t> pids_;
  std::map<pid_t, int> ended_;
};

// Every reply of nodes 1 to `nodes` (`replies` each) is in `seen` exactly once.
inline void expect_each_once(std::map<std::string, int>& seen, int nodes, int replies) {
  for (int node = 1; node <= nodes; ++node)
    for (int j = 0; j < replies; ++j) EXPECT_EQ(seen[subject_of(node, j)], 1) << subject_of(node, j);
}

}  // namespace posting_nodes
