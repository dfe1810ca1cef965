// zelvic-host: the stand-in BBS host.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <vector>

#include "board/cli/cli.h"

#ifndef ZELVIC_HOST_VERSION
#define ZELVIC_HOST_VERSION "0"
#endif

int main(int argc, char** argv) {
  // A caller who has gone is noticed by the write that fails, not by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // What the host, its doors and their programs make (packets, replies, work files) holds
  // callers' private mail: readable by the board's owner only.
  umask(077);

  CLI::App app{"zelvic-host: a Zelvic BBS host for the qwkdoor door", "zelvic-host"};
  app.set_version_flag("--version", std::string("zelvic-host ") + ZELVIC_HOST_VERSION +
                                        " (host versions 7.0 and 6.69B)");
  app.require_subcommand(1);
  std::vector<board::cli::Command> commands = {
      board::cli::add_init(app),  board::cli::add_local(app), board::cli::add_serve(app),
      board::cli::add_user(app),  board::cli::add_areas(app), board::cli::add_who(app),
      board::cli::add_kick(app),  board::cli::add_backup(app),
  };
  for (auto& c : board::cli::add_mail_commands(app)) commands.push_back(c);
  // A mistyped command or sub-command is named, with the ones there are.
  if (auto fault = board::cli::unknown_command(app, std::vector<std::string>(argv + 1, argv + argc))) {
    std::cerr << "zelvic-host: " << *fault << "\n";
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help and --version
    // Every usage fault is one line and status 1, whatever kind of fault the parser saw.
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n') c = ' ';
    while (!what.empty() && what.back() == ' ') what.pop_back();
    std::cerr << "zelvic-host: " << what << " (zelvic-host --help)\n";
    return 1;
  }
  for (auto& c : commands)
    if (c.app->parsed()) return c.run();
  return 1;
}
