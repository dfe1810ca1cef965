// zelvic-host user: the board's callers and their passwords.
#include <cstdio>
#include <iostream>
#include <optional>
#include <memory>
#include <termios.h>
#include <unistd.h>

#include "board/cli/cli.h"
#include "board/data/password.h"
#include "board/data/user_store.h"

namespace board::cli {

std::optional<std::string> read_password_stdin(std::string& error) {
  termios saved{};
  bool quiet = isatty(0) && tcgetattr(0, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSANOW, &silent);
    std::cerr << "Password: " << std::flush;
  }
  std::string line;
  bool got = bool(std::getline(std::cin, line));
  if (quiet) {
    tcsetattr(0, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got || line.empty()) {
    wipe(line);
    error = "no password on standard input (one line is read)";
    return std::nullopt;
  }
  return line;
}

bool store_password(UserStore& store, const std::string& name, std::string& password, std::string& error) {
  auto hash = hash_password(password);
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

// A list of numbers such as "0,2,5-7" as a bit mask; nullopt when it does not read or a number
// lies at or above `limit`.
std::optional<uint64_t> mask_of(const std::string& list, int limit) {
  uint64_t mask = 0;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (item.empty()) continue;
    int from = 0, to = 0;
    char dash = 0;
    int got = std::sscanf(item.c_str(), "%d%c%d", &from, &dash, &to);
    if (got == 1) to = from;
    else if (got != 3 || dash != '-') return std::nullopt;
    if (from < 0 || to >= limit || from > to) return std::nullopt;
    for (int n = from; n <= to; ++n) mask |= uint64_t(1) << n;
  }
  return mask;
}

}  // namespace

Command add_user(CLI::App& app) {
  struct Options {
    std::string dir, name, alias, screen;
  };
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

  struct Masks {
    std::optional<std::string> folders, skip, libraries;
  };
  auto m = std::make_shared<Masks>();
  auto* set = sub->add_subcommand("set", "restrict what a user reads: lists of numbers such as 0,2,5-7");
  set->add_option("DIR", o->dir, "board directory")->required();
  set->add_option("NAME", o->name, "the user's name")->required();
  set->add_option("--folders", m->folders, "the folders (0-63) the user may read; an empty list: none");
  set->add_option("--skip", m->skip, "the folders left out of the user's downloads");
  set->add_option("--libraries", m->libraries, "the file libraries (0-63) whose new files the user sees");

  return {sub, [o, m, add, password, set] {
            std::string error;
            auto store = UserStore::open(o->dir, error);
            if (!store) return fail(error);
            if (add->parsed()) {
              if (o->name.empty() || o->name.size() >= 32) return fail("a name has 1 to 31 characters");
              auto secret = read_password_stdin(error);
              if (!secret) return fail(error);
              UserInfo u;
              u.name = o->name;
              u.alias = o->alias;
              if (!store->add(u, error)) {
                wipe(*secret);
                return fail("cannot add \"" + o->name + "\": " + error);
              }
              if (!store_password(*store, o->name, *secret, error)) return fail(error);
              if (!o->screen.empty()) store->set_screen_mode(o->name, int16_t(o->screen == "ansi" ? 1 : 0));
              std::cout << "Added " << o->name << ".\n";
              return 0;
            }
            if (set->parsed()) {
              auto u = store->find(o->name);
              if (!u) return fail("no user named \"" + o->name + "\" on this board");
              struct Field {
                const std::optional<std::string>& list;
                uint64_t& mask;
                const char* what;
              };
              for (Field f : {Field{m->folders, u->folder_access, "--folders"}, Field{m->skip, u->folder_skip, "--skip"},
                              Field{m->libraries, u->library_access, "--libraries"}}) {
                if (!f.list) continue;
                auto mask = mask_of(*f.list, 64);
                if (!mask) return fail(std::string(f.what) + ": a list of numbers 0 to 63, such as 0,2,5-7");
                f.mask = *mask;
              }
              if (!store->save(*u)) return fail("the user could not be saved");
              std::cout << "Set " << u->name << ".\n";
              return 0;
            }
            if (password->parsed()) {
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
