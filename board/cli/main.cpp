// zelvic-host: the stand-in BBS host.
#include <CLI/CLI.hpp>
#include <csignal>
#include <sys/stat.h>
#include <vector>

#include "board/cli/cli.h"

int main(int argc, char** argv) {
  // A caller who has gone is noticed by the write that fails, not by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // What the host, its doors and their programs make (packets, replies, work files) holds
  // callers' private mail: readable by the board's owner only.
  umask(077);

  CLI::App app{"zelvic-host: a Zelvic BBS host for the qwkdoor door"};
  app.require_subcommand(1);
  std::vector<board::cli::Command> commands = {
      board::cli::add_init(app),
      board::cli::add_local(app),
      board::cli::add_serve(app),
      board::cli::add_user(app),
      board::cli::add_areas(app),
  };
  for (auto& c : board::cli::add_mail_commands(app)) commands.push_back(c);
  CLI11_PARSE(app, argc, argv);
  for (auto& c : commands)
    if (c.app->parsed()) return c.run();
  return 1;
}
