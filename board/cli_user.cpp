// zelvic-host user: the board's callers and their passwords.
#include <iostream>
#include <memory>
#include <termios.h>
#include <unistd.h>

#include "board/cli.h"
#include "board/password.h"
#include "board/user_store.h"

namespace board::cli {

// Takes one line, typed or piped. Prompt and echo control apply only at a terminal, and the prompt
// goes to standard error. The caller receives plain text and must see to it that it is wiped.
std::optional<std::string> read_password_stdin(std::string& error) {
  termios saved{};
  bool quiet = isatty(0) && tcgetattr(0, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    // Only the copy loses its echo flag; `saved` keeps the settings to return to.
    silent.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSANOW, &silent);
    std::cerr << "Password: " << std::flush;
  }
  std::string line;
  bool got = bool(std::getline(std::cin, line));
  if (quiet) {
    // Put back before the checks below, so that every return leaves the terminal echoing again.
    tcsetattr(0, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Input that ends without a newline is still accepted, as getline fails only if it read nothing
  // at all.
  if (!got || line.empty()) {
    wipe(line);
    error = "no password on standard input (one line is read)";
    return std::nullopt;
  }
  return line;
}

// Hashes the password and gives the hash to a user who must already exist. The caller's string is
// wiped on success and on failure alike.
bool store_password(UserStore& store, const std::string& name, std::string& password, std::string& error) {
  auto hash = hash_password(password);
  // Done before the hash is checked, so the early returns need no wipe of their own.
  wipe(password);
  if (!hash) {
    error = "the password could not be hashed";
    return false;
  }
  if (!store.set_password_hash(name, *hash)) {
    error = "no user named \"" + name + "\" on this board";
    return false;
  }
  return true;
}

namespace {

int fail(const std::string& error) {
  std::cerr << "zelvic-host: " << error << "\n";
  return 1;
}

}  // namespace

// Sets up the options and returns the function that does the work once the command line has been
// parsed.
Command add_user(CLI::App& app) {
  struct Options {
    std::string dir, name, alias, screen;
  };
  // Shared with the returned command, because the parser fills these strings after this function
  // has ended.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("user", "add users and set their passwords");
  sub->require_subcommand(1);

  auto* add = sub->add_subcommand("add", "add a user; the password is read from standard input (one line)");
  add->add_option("DIR", o->dir, "board directory")->required();
  add->add_option("NAME", o->name, "the user's name")->required();
  add->add_option("--alias", o->alias, "the user's alias");
  add->add_option("--screen", o->screen, "menu screen: ansi or standard (default: asked at each login)")
      ->check(CLI::IsMember({"ansi", "standard"}));

  auto* password = sub->add_subcommand("password", "set a user's password (read from standard input, one line)");
  password->add_option("DIR", o->dir, "board directory")->required();
  password->add_option("NAME", o->name, "the user's name")->required();

  return {sub, [o, add, password] {
            std::string error;
            auto store = UserStore::open(o->dir, error);
            if (!store) return fail(error);
            if (add->parsed()) {
              // The length is in bytes: 31 pass and 32 do not.
              if (o->name.empty() || o->name.size() >= 32) return fail("a name has 1 to 31 characters");
              auto secret = read_password_stdin(error);
              if (!secret) return fail(error);
              UserInfo u;
              u.name = o->name;
              u.alias = o->alias;
              if (!store->add(u, error)) {
                // This path does not get to store_password, so the secret is wiped here.
                wipe(*secret);
                return fail("cannot add \"" + o->name + "\": " + error);
              }
              // Comes after the add, because a hash can only be set for a name the store knows.
              if (!store_password(*store, o->name, *secret, error)) return fail(error);
              if (!o->screen.empty()) store->set_screen_mode(o->name, int16_t(o->screen == "ansi" ? 1 : 0));
              std::cout << "Added " << o->name << ".\n";
              return 0;
            }
            if (password->parsed()) {
              // Checked before the prompt, so a mistyped name is reported without asking for a
              // password.
              if (!store->find(o->name)) return fail("no user named \"" + o->name + "\" on this board");
              auto secret = read_password_stdin(error);
              if (!secret) return fail(error);
              if (!store_password(*store, o->name, *secret, error)) return fail(error);
              std::cout << "The password of " << o->name << " is set.\n";
              return 0;
            }
            return 1;
          }};
}

}  // namespace board::cli
