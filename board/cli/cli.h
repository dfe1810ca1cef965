// The sub-commands of zelvic-host, one registration function each.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace board::cli {

// A sub-command registers itself and answers the action to run when it was chosen.
using Action = std::function<int()>;
struct Command {
  CLI::App* app;
  Action run;
};

Command add_init(CLI::App& app);
Command add_local(CLI::App& app);
Command add_serve(CLI::App& app);
Command add_user(CLI::App& app);
Command add_areas(CLI::App& app);

// One line from standard input (not echoed on a terminal); nullopt with `error` set when empty.
std::optional<std::string> read_password_stdin(std::string& error);
std::vector<Command> add_mail_commands(CLI::App& app);

}  // namespace board::cli
