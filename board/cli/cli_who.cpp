// zelvic-host who: the nodes in use on a running board.
#include <cstdio>
#include <ctime>
#include <memory>

#include "board/cli/cli.h"
#include "board/front/node_state.h"

namespace board::cli {

// Sets up the who command and hands back the action main runs once parsing has succeeded. The
// directory string is shared because the parser fills it in after this function has returned, and
// the action reads it later still. A board that cannot be opened is a failure, while one with no
// host or no busy node gets a plain message and status 0.
Command add_who(CLI::App& app) {
  auto dir = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("who", "show the nodes in use: caller, activity and since when");
  sub->add_option("DIR", *dir, "board directory")->required();
  return {sub, [dir] {
            std::string error;
            auto settings = open_board(*dir, error);
            if (!settings) return fail(error);
            if (!board_in_use(*settings)) {
              std::printf("No host is running %s.\n", dir->c_str());
              return 0;
            }
            auto nodes = read_node_states(settings->dir).value_or(std::vector<NodeState>{});
            if (nodes.empty()) {
              std::printf("No node is in use.\n");
              return 0;
            }
            std::printf("%-4s  %-31s  %-22s  %s\n", "node", "caller", "activity", "since");
            for (const NodeState& n : nodes) {
              char since[32] = "?";
              std::tm local{};
              // A time that cannot be converted leaves the "?" in place.
              if (localtime_r(&n.since, &local)) std::strftime(since, sizeof since, "%Y-%m-%d %H:%M", &local);
              std::printf("%-4u  %-31s  %-22s  %s\n", unsigned(n.node), n.caller.c_str(), n.activity.c_str(), since);
            }
            return 0;
          }};
}

}  // namespace board::cli
