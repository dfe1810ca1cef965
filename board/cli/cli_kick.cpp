// zelvic-host kick: ends the call on one node of the running host, as a hang-up would (the door
// runs its exit path, the node is free again).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <signal.h>
#include <thread>

#include "board/cli/cli.h"
#include "board/front/kick_request.h"
#include "board/front/node_state.h"
#include "util/text_file.h"

namespace board::cli {

namespace {

// The node's line of nodes.state; nullopt when the node is free.
std::optional<NodeState> node_in_use(const BoardSettings& s, int node) {
  for (const NodeState& n : read_node_states(s.dir).value_or(std::vector<NodeState>{}))
    if (n.node == node) return n;
  return std::nullopt;
}

}  // namespace

Command add_kick(CLI::App& app) {
  struct Options {
    std::string dir;
    int node = -1;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("kick", "end the call on a node of the running host (zelvic-host who shows them)");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("NODE", o->node, "the node, as who shows it")->required()->check(CLI::Range(0, 63));
  return {sub, [o] {
            std::string error;
            auto settings = open_board(o->dir, error);
            if (!settings) return fail(error);
            if (!board_in_use(*settings)) return fail("no host is running " + o->dir + " (zelvic-host who)");
            auto caller = node_in_use(*settings, o->node);
            if (!caller) return fail("node " + std::to_string(o->node) + " is not in use (zelvic-host who)");
            std::ifstream lock(settings->dir / "host.lock");
            long pid = 0;
            if (!(lock >> pid) || pid <= 1) return fail("host.lock names no host process");
            const auto request = kick_request(settings->dir, uint16_t(o->node));
            if (!util::write_text_file(request, "")) return fail("cannot write " + request.string());
            if (kill(pid_t(pid), SIGUSR1) != 0) {
              std::error_code ec;
              std::filesystem::remove(request, ec);
              return fail("cannot signal the host (process " + std::to_string(pid) + "): " + std::strerror(errno));
            }
            // The door's exit path takes a moment; the node is free once nodes.state says so.
            for (int i = 0; i < 300; ++i) {
              auto now = node_in_use(*settings, o->node);
              if (!now || now->since != caller->since || now->caller != caller->caller) {
                std::printf("Node %d: the call of %s has ended.\n", o->node, caller->caller.c_str());
                return 0;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return fail("node " + std::to_string(o->node) + " is still in use after 30 s; the host's log says why");
          }};
}

}  // namespace board::cli
