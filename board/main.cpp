// zelvic-host: the stand-in BBS host.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "board/init_board.h"
#include "board/local_node.h"
#include "board/settings.h"

// Answers 0 when all went well, 1 when the board could not be made or its settings not loaded, and
// otherwise the status of the local node.
int main(int argc, char** argv) {
  // A caller who has gone is noticed by the write that fails, not by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"zelvic-host: a Zelvic BBS host for the qwkdoor door"};
  // Exactly one subcommand has to be given, so a run that is not `init` below must be `local`.
  app.require_subcommand(1);

  // Both subcommands write into the same `dir` and `user`, since only one of them runs. An option
  // left out keeps the value given here.
  std::string dir, version = "7.0", user = "Sysop";
  auto* init = app.add_subcommand("init", "create a sample board in DIR");
  init->add_option("DIR", dir, "board directory")->required();
  // Names other than these two are refused while parsing. The unchecked dereference of
  // parse_version below rests on this list, so the two must agree.
  init->add_option("--host-version", version, "host version the board serves")->check(CLI::IsMember({"7.0", "6.69B"}));
  init->add_option("--user", user, "name of the board's first caller");

  auto* local = app.add_subcommand("local", "run one node whose caller is this terminal");
  local->add_option("DIR", dir, "board directory")->required();
  local->add_option("--user", user, "the caller");

  CLI11_PARSE(app, argc, argv);

  std::string error;
  if (init->parsed()) {
    if (!board::init_board(dir, *board::parse_version(version), user, error)) {
      std::cerr << "zelvic-host: " << error << "\n";
      return 1;
    }
    std::cout << "A sample board is ready in " << dir << "; run: zelvic-host local " << dir << "\n";
    return 0;
  }
  auto settings = board::load_settings(dir, error);
  if (!settings) {
    std::cerr << "zelvic-host: " << error << "\n";
    return 1;
  }
  int status = board::run_local_node(*settings, user, error);
  if (status != 0) std::cerr << "zelvic-host: " << error << "\n";
  return status;
}
