// The sub-commands of zelvic-host, one registration function each, and what they share: the one
// wording of each fault, opening a board, texts from standard input and the host's lock.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/base/settings.h"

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
Command add_who(CLI::App& app);
Command add_kick(CLI::App& app);
Command add_backup(CLI::App& app);

// One line from standard input (not echoed on a terminal); nullopt with `error` set when empty.
std::optional<std::string> read_password_stdin(std::string& error);
std::vector<Command> add_mail_commands(CLI::App& app);

// The fault of a command line whose command or sub-command is none there is (saying which there
// are and the nearest), or nullopt when each word that should name one does.
std::optional<std::string> unknown_command(CLI::App& app, const std::vector<std::string>& args);

// "zelvic-host: ERROR" on standard error; answers status 1.
int fail(const std::string& error);

// A word as the shell takes it back (quoted when it holds a blank or another special byte), for
// a command the sysop is shown to paste.
std::string shell_word(const std::string& w);

// The faults every sub-command words alike.
std::string not_a_board(const std::string& dir);
std::string no_user(const std::string& name);
std::string duplicate_user(const std::string& name);
std::string no_folder(int number);
std::string no_library(int number);
constexpr int kLibraries = 64;  // a caller's library access is one bit each

// The settings of an existing board: board.toml read and board.db there (never made anew here).
std::optional<BoardSettings> open_board(const std::string& dir, std::string& error);

// A text from standard input with the board's line ends (CR); nullopt with `error` set when it is
// empty.  On a terminal, first says how to end it.
std::optional<std::string> text_from_stdin(std::string& error);

// The host's hold on a board: an exclusive lock on BOARD/host.lock, kept while the process runs
// (doors do not inherit it).  Answers the descriptor, or -1 with `error` set when another host has it.
int lock_board(const BoardSettings& settings, std::string& error);
// Whether a host holds the board's lock now.
bool board_in_use(const BoardSettings& settings);

// As root, takes the identity of the owner of `dir` (when it is there and not root's) for the
// rest of the process; false with `error` set, saying what to do, when it cannot.
bool act_as_owner(const std::filesystem::path& dir, std::string& error);

// As root, the host takes the board directory owner's identity; a board that root owns is served
// as root only when `allow_root` (or the environment's ZELVIC_HOST_ALLOW_ROOT=1) says so.
bool leave_root(const BoardSettings& settings, bool allow_root, std::string& error);

}  // namespace board::cli
