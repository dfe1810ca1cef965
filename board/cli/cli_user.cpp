// zelvic-host user: the board's callers and their passwords.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <strings.h>
#include <iostream>
#include <optional>
#include <memory>
#include <termios.h>
#include <unistd.h>

#include "board/cli/cli.h"
#include "board/data/area_slots.h"
#include "board/data/mail_store.h"
#include "board/data/password.h"
#include "board/data/user_store.h"
#include "util/packet_limits.h"

namespace board::cli {

// The `user` command parses one subcommand and runs it against the board's user store. add_user
// binds the options to shared structs, and its action runs after parsing: it opens the board and
// the store, then branches on the subcommand that was parsed. Passwords go from
// read_password_stdin to store_password, which keeps a hash and wipes the text. `set` turns number
// lists and limits into masks and values, while `show` turns the stored masks back into text.
// `remove` deletes the user's record first and then clears what he leaves in the mail, the door's
// folder and the echo-area slots.
std::optional<std::string> read_password_stdin(std::string& error) {
  termios saved{};
  // The echo is turned off only when input is a terminal whose settings could be read, so `saved`
  // is valid whenever it is put back below. Piped input gets no prompt.
  bool quiet = isatty(0) && tcgetattr(0, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSANOW, &silent);
    // The prompt goes to standard error, which keeps standard output free for the command's own
    // result.
    std::cerr << "Password: " << std::flush;
  }
  std::string line;
  bool got = bool(std::getline(std::cin, line));
  if (quiet) {
    // The terminal is restored before any return, otherwise the sysop's shell would be left
    // without echo. The newline he typed was not echoed, so one is written for him.
    tcsetattr(0, TCSANOW, &saved);
    std::cerr << "\n";
  }
  // getline strips the "\n" but leaves the "\r" of a line that ends in CRLF, and that would become
  // part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty line counts as no password, the same as end of input, so neither can set a blank one.
  if (!got || line.empty()) {
    wipe(line);
    error = "no password on standard input (one line is read)";
    return std::nullopt;
  }
  return line;
}

// Hashes the password and saves the hash under `name`. The caller's string is wiped whether or not
// this succeeds, so it cannot be used again afterwards. The user must already be in the store,
// since a refused hash is reported as an unknown user.
bool store_password(UserStore& store, const std::string& name, std::string& password, std::string& error) {
  auto hash = hash_password(password);
  wipe(password);
  if (!hash) {
    error = "the password could not be hashed";
    return false;
  }
  if (!store.set_password_hash(name, *hash)) {
    error = no_user(name);
    return false;
  }
  return true;
}

namespace {

// A list of numbers such as "0,2,5-7" as a bit mask; nullopt when it does not read or a number
// lies at or above `limit`.
std::optional<uint64_t> mask_of(const std::string& list, int limit) {
  // An empty list passes through the loop untouched and gives 0, which stands for no numbers at
  // all.
  uint64_t mask = 0;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    // Without a further comma the item runs to the end of the list, and `at` is then set to the
    // list's size, which ends the loop.
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    // Empty items are skipped, so "0,,2" and "0,2," read the same as "0,2".
    if (item.empty()) continue;
    int from = 0, to = 0;
    char dash = 0;
    // The count of fields read tells the forms apart: "5" gives 1 and becomes the range 5 to 5,
    // "5-7" gives 3, and "5-" or "5x" gives 2 and is refused.
    int got = std::sscanf(item.c_str(), "%d%c%d", &from, &dash, &to);
    if (got == 1) to = from;
    else if (got != 3 || dash != '-') return std::nullopt;
    // With from <= to, checking the lower end against 0 and the upper end against `limit` covers
    // the whole range. It also keeps the shift below under 64 bits, provided `limit` is at most
    // 64.
    if (from < 0 || to >= limit || from > to) return std::nullopt;
    // For "0,2,5-7" this sets bits 0, 2, 5, 6 and 7, which is the mask 0xE5.
    for (int n = from; n <= to; ++n) mask |= uint64_t(1) << n;
  }
  return mask;
}

// A file tag no other user has: it names the caller's pointer files in the door's folder.
std::string new_file_tag(const UserStore& store) {
  // The tags in use are gathered once, so each candidate below costs one lookup in the set.
  std::set<std::string> used;
  for (const std::string& n : store.names())
    if (auto u = store.find(n)) used.insert(u->file_tag);
  // The lowest free number wins: with u1 and u3 taken, the answer is u2. A removed user's tag can
  // therefore be given out again, and a pointer file left under it would pass to the new user.
  for (int k = 1;; ++k)
    if (!used.count("u" + std::to_string(k))) return "u" + std::to_string(k);
}

// The reverse of mask_of: bits below `limit` become a list in which neighbours are joined into
// ranges, so 0xE5 gives "0,2,5-7". No bits at all gives "none".
std::string mask_text(uint64_t mask, int limit) {
  // A mask with all 64 bits set is "all" whatever the limit. The second test is held back for a
  // limit of 64, because shifting a 64-bit value by 64 is undefined.
  if (mask == ~uint64_t(0) || (limit < 64 && mask == (uint64_t(1) << limit) - 1)) return "all";
  std::string out;
  for (int n = 0; n < limit; ++n) {
    if (!(mask >> n & 1)) continue;
    // `to` is moved to the last bit of the run that starts at n. For bits 5, 6 and 7 it stops at 7
    // and the run is written as "5-7".
    int to = n;
    while (to + 1 < limit && (mask >> (to + 1) & 1)) ++to;
    if (!out.empty()) out += ",";
    out += std::to_string(n) + (to > n ? "-" + std::to_string(to) : "");
    // Continues from the end of the run, so its bits are not listed a second time.
    n = to;
  }
  return out.empty() ? "none" : out;
}

// What goes with a user who is removed.  His e-mail goes (nobody else may read it), his posts stay
// (the folders are the board's), and so do the lists that name him: they are the sysop's files.
// False when something of his could not be removed (told on standard error).
bool remove_traces(const BoardSettings& settings, const UserInfo& u, MailStore& mail) {
  // The mail is matched by the user's name and not through his record, so this works although the
  // caller has already removed him from the store.
  int gone = mail.remove_email_to(u.name);
  std::printf("  e-mail to %s: %d deleted; e-mail he sent stays with its recipients\n", u.name.c_str(),
              gone < 0 ? 0 : gone);
  std::printf("  folder posts by %s: %d stay, under his name\n", u.name.c_str(), mail.count_posts_by(u.name));
  // Without a tag the names built below would be a bare dot and letter, which belong to no
  // particular user.
  if (!u.file_tag.empty()) {
    for (auto [dir, letter] : {std::pair{"qhigh", 'q'}, std::pair{"bull", 'b'}, std::pair{"qhigh", 'l'},
                               std::pair{"qhigh", 'r'}, std::pair{"qhigh", 'a'}}) {
      // The door names them DIR\TAG.L (at most 8 characters of the tag before the dot).
      std::string name = u.file_tag.substr(0, 8) + "." + letter + (u.file_tag.size() > 8 ? u.file_tag.substr(8) : "");
      std::filesystem::path file = settings.door_dir() / dir / name;
      // With an error code given, remove does not throw. It also answers false for a file that was
      // not there, so the line below is printed just for files that really went.
      std::error_code ec;
      if (std::filesystem::remove(file, ec))
        std::printf("  pointer file door/%s/%s: deleted\n", dir, name.c_str());
    }
  }
  // A slot record left behind would be the subscriptions of the next user of that name.
  bool whole = true;
  // Shared by read_networks and remove_slots. An empty text after remove_slots answers false means
  // that there was nothing to delete, not that it failed.
  std::string error;
  if (door_config_dir(settings).empty()) {
    // The door reads no qwk.cfg: the board has no networks.
  } else if (auto networks = read_networks(settings, error)) {
    // A failure in one network does not stop the others: it is reported, noted in `whole`, and the
    // loop goes on.
    for (const Network& n : *networks) {
      if (remove_slots(n.dir, u.name, error))
        std::printf("  echo-area slots in %s (%s): deleted\n", n.description.c_str(), n.dos_dir.c_str());
      else if (!error.empty()) {
        std::fprintf(stderr, "zelvic-host: the echo-area slots of %s in %s are left: %s\n", u.name.c_str(),
                     n.dos_dir.c_str(), error.c_str());
        // Cleared so that the next network, if it has no slots for him, is not taken for a failure
        // because of this old text.
        error.clear();
        whole = false;
      }
    }
  } else {
    // When the networks cannot be read, nobody knows which slots exist, so the removal counts as
    // incomplete.
    std::fprintf(stderr, "zelvic-host: the echo-area slots of %s are left: %s\n", u.name.c_str(), error.c_str());
    whole = false;
  }
  std::printf("  door/echo.net and the areas' zelvic.acc lists are not changed: a user added later under the "
              "same name is let in where they let %s\n", u.name.c_str());
  return whole;
}

// When a call began, as the host's other dates show it; "never" for none.
std::string call_time(int64_t when) {
  if (when <= 0) return "never";
  // The time is shown in the host's local zone, as a minute-precise text of 16 characters, well
  // within the buffer.
  std::time_t t = std::time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// The door's file of the caller with `tag` in DIR (qhigh, bull): DIR\TAG.L, at most 8 characters
// of the tag before the dot and the rest after the letter.
std::filesystem::path door_caller_file(const BoardSettings& settings, const std::string& tag, const char* dir,
                                       char letter) {
  // For the letter 'l', the tag "u12" gives "u12.l" and the ten-character tag "abcdefghij" gives
  // "abcdefgh.lij". The size test matters because substr throws when it starts beyond the end of
  // the string.
  return settings.door_dir() / dir / (tag.substr(0, 8) + "." + letter + (tag.size() > 8 ? tag.substr(8) : ""));
}

// The caller's packet limits: what is in force, his own, and the board's.
void show_limits(const BoardSettings& settings, const UserInfo& u) {
  // Stays without limits when the user has no tag or his file cannot be read, so the limits worked
  // out below are then the board's alone.
  util::CallerLimits own;
  if (!u.file_tag.empty()) {
    auto read = util::read_caller_limits(door_caller_file(settings, u.file_tag, "qhigh", 'l'));
    if (!read) {
      std::printf("Limits:      his limits file cannot be read; the board's apply\n");
    } else {
      own = *read;
    }
  }
  const util::BoardLimits& board = settings.limits;
  std::printf("Limits:      %s\n", util::describe_limits(util::effective_limits(board, own)).c_str());
  // The text has one limit to a line. The newlines become ";" to fit it on a single line, and the
  // last character is then dropped, which is why the fallback text ends in a newline too.
  std::string text = own.any() ? util::caller_limits_text(own) : "none (the board's)\n";
  for (char& c : text)
    if (c == '\n') c = ';';
  if (!text.empty()) text.pop_back();
  std::printf("  his own:   %s\n", text.c_str());
  std::printf("  board:     %s; ceilings %s; a cut keeps the %s\n", util::describe_limits(board.defaults).c_str(),
              util::describe_limits(board.ceilings).c_str(), board.keep_newest ? "newest" : "oldest");
}

// --max-number and the others of `user set`: a number (0: no limit of his own) or "board" (his
// own goes, the board's default applies); false, with why, when it does not read or passes the
// ceiling.
bool limit_of(const std::string& text, uint32_t ceiling, std::optional<uint32_t>& value, std::string& why) {
  // Resetting the value is not the same as storing 0: an empty value leaves the board's default in
  // force, while 0 is kept as the caller's own setting.
  if (text == "board") {
    value.reset();
    return true;
  }
  char* end = nullptr;
  // `end` is left at the first character that was not read, so "12x" is caught by the test for the
  // end of the text. "-5" wraps round to a huge number and falls to the upper bound, as does a
  // number too large for the type.
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // The test for empty text is needed because strtoul reads it as 0 with nothing left over, which
  // would pass as a valid setting.
  if (text.empty() || *end != '\0' || v > 999999999) {
    why = "a number (0 for no limit of his own) or \"board\"";
    return false;
  }
  // A ceiling of 0 means that the board sets none. Under a real ceiling 0 is refused as well,
  // since it asks for no limit: with a ceiling of 500, 500 is taken while 501 and 0 are not.
  if (ceiling != 0 && (v == 0 || v > ceiling)) {
    why = "the board's ceiling is " + std::to_string(ceiling) + " (board.toml, [limits])";
    return false;
  }
  value = uint32_t(v);
  return true;
}

// --screen: ansi or standard (the menu), utf8 or cp437 (the screen text), or one of each
// ("ansi,utf8"); what is not named stays as it was.
struct ScreenChoice {
  // 1 for ansi and 0 for standard. Unset means that the option did not name a menu, and set_screen
  // then leaves the stored one alone.
  std::optional<int16_t> mode;
  std::optional<bool> utf8;
};

// Reads words separated by commas in either order and in any case. Nullopt covers an unknown word,
// an empty one, and a second word for a choice already made, such as "ansi,standard".
std::optional<ScreenChoice> screen_choice(const std::string& text) {
  ScreenChoice c;
  size_t at = 0;
  // The test is <= so that an empty text, or the end after a trailing comma, is still looked at as
  // an empty word and refused.
  while (at <= text.size()) {
    // For "ansi,utf8" the first word ends at 4 and the next starts at 5. The second finds no
    // comma, ends at 9, and sets `at` to 10, past the size, which ends the loop.
    size_t end = std::min(text.find(',', at), text.size());
    std::string word = text.substr(at, end - at);
    // The cast keeps characters above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if ((word == "ansi" || word == "standard") && !c.mode) c.mode = int16_t(word == "ansi" ? 1 : 0);
    else if ((word == "utf8" || word == "utf-8" || word == "cp437") && !c.utf8) c.utf8 = word != "cp437";
    else return std::nullopt;
    at = end + 1;
  }
  return c;
}

const char* kScreenHelp = "ansi or standard (the menu), utf8 or cp437 (the screen text), or one of each: ansi,utf8 "
                          "(default: asked at the login)";
const char* kScreenFault = "--screen: ansi or standard, utf8 or cp437, or one of each (ansi,utf8)";

// A choice that was not named counts as done. The menu is saved first, and if that fails the
// screen text is not tried.
bool set_screen(UserStore& store, const std::string& name, const ScreenChoice& c) {
  return (!c.mode || store.set_screen_mode(name, c.mode)) && (!c.utf8 || store.set_screen_text(name, c.utf8));
}

// The stored utf8 flag has a meaning only once the screen text has been set, so that is tested
// first.
std::string screen_text_word(const UserStore::Login& l) {
  return !l.screen_text_set ? "asked at the next login" : l.user.utf8 ? "utf8" : "cp437";
}

void show_user(const UserStore::Login& l, MailStore& mail) {
  const UserInfo& u = l.user;
  std::printf("Name:        %s\n", u.name.c_str());
  std::printf("Alias:       %s\n", u.alias.empty() ? "(none)" : u.alias.c_str());
  std::printf("Password:    %s\n", l.password_hash.empty() ? "none (cannot log in over telnet)" : "set");
  std::printf("Screen:      %s\n", !l.screen_mode_set ? "asked at each login" : u.screen_mode ? "ansi" : "standard");
  std::printf("Screen text: %s\n", screen_text_word(l).c_str());
  std::printf("Locked:      %s\n", l.locked ? "yes (his logins are refused)" : "no");
  std::printf("Calls:       %lld\n", static_cast<long long>(l.calls));
  std::printf("Last call:   %s\n", call_time(l.last_call).c_str());
  std::printf("Folders:     %s\n", mask_text(u.folder_access, 64).c_str());
  std::printf("Skipped:     %s\n", u.folder_skip ? mask_text(u.folder_skip, 64).c_str() : "none");
  std::printf("Libraries:   %s\n", mask_text(u.library_access, kLibraries).c_str());
  std::printf("File tag:    %s\n", u.file_tag.empty() ? "(none)" : u.file_tag.c_str());
  size_t unread = 0, all = 0;
  for (const Email& e : mail.list_email(u.name)) {
    ++all;
    // The comparison adds 1 for each message whose state is not 0, and these are the ones shown as
    // new.
    unread += e.state != 0;
  }
  std::printf("E-mail:      %zu (%zu new)\n", all, unread);
  std::printf("Posts:       %d\n", mail.count_posts_by(u.name));
}

}  // namespace

Command add_user(CLI::App& app) {
  struct Options {
    std::string dir, name, alias, screen;
    bool force = false;
  };
  // The parser writes into these fields through references after this function has returned. The
  // action holds a share of the struct, which keeps it alive until then. The subcommands can bind
  // the same fields because one of them is parsed per run.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("user", "list, show, add and remove users, and set their passwords");
  // Exactly one subcommand must be given, so at most one parsed() branch in the action applies.
  sub->require_subcommand(1);

  auto* add = sub->add_subcommand("add", "add a user; the password is read from standard input (one line)");
  add->add_option("DIR", o->dir, "board directory")->required();
  add->add_option("NAME", o->name, "the user's name (it cannot be changed later)")->required();
  add->add_option("--alias", o->alias, "the user's alias");
  add->add_option("--screen", o->screen, kScreenHelp);

  auto* password = sub->add_subcommand("password", "set a user's password (read from standard input, one line)");
  password->add_option("DIR", o->dir, "board directory")->required();
  password->add_option("NAME", o->name, "the user's name")->required();

  auto* list = sub->add_subcommand("list", "list the board's users");
  list->add_option("DIR", o->dir, "board directory")->required();

  auto* show = sub->add_subcommand("show", "show one user's settings");
  show->add_option("DIR", o->dir, "board directory")->required();
  show->add_option("NAME", o->name, "the user's name")->required();

  auto* remove = sub->add_subcommand("remove", "remove a user with his e-mail and pointer files (his posts stay)");
  remove->add_option("DIR", o->dir, "board directory")->required();
  remove->add_option("NAME", o->name, "the user's name")->required();
  remove->add_flag("--force", o->force, "remove the board's sysop all the same");

  auto* lock = sub->add_subcommand("lock", "lock a user out: his logins are refused until he is unlocked");
  lock->add_option("DIR", o->dir, "board directory")->required();
  lock->add_option("NAME", o->name, "the user's name")->required();
  auto* unlock = sub->add_subcommand("unlock", "let a locked user log in again");
  unlock->add_option("DIR", o->dir, "board directory")->required();
  unlock->add_option("NAME", o->name, "the user's name")->required();

  // Optional, so that an option left out (the mask stays as it was) differs from one given an
  // empty list (the mask becomes 0).
  struct Masks {
    std::optional<std::string> folders, skip, libraries;
  };
  auto m = std::make_shared<Masks>();
  auto* set = sub->add_subcommand("set", "restrict what a user reads (lists of numbers such as 0,2,5-7) and set his "
                                         "packet limits");
  set->add_option("DIR", o->dir, "board directory")->required();
  set->add_option("NAME", o->name, "the user's name")->required();
  set->add_option("--folders", m->folders, "the folders (0-63) the user may read; an empty list: none");
  set->add_option("--skip", m->skip, "the folders left out of the user's downloads");
  set->add_option("--libraries", m->libraries, "the file libraries (0-63) whose new files the user sees");
  // Kept apart from the plain string that `add` uses: here a missing option leaves the screen
  // settings alone, while an empty one given on purpose is refused by screen_choice.
  auto screen = std::make_shared<std::optional<std::string>>();
  set->add_option("--screen", *screen, kScreenHelp);
  struct Limits {
    std::optional<std::string> number, packet, size;
  };
  auto lim = std::make_shared<Limits>();
  set->add_option("--max-number", lim->number, "his messages per conference (0: none of his own; board: the board's)");
  set->add_option("--max-packet", lim->packet, "his messages per packet (0: none of his own; board: the board's)");
  set->add_option("--max-size", lim->size, "his packet size in KB (0: none of his own; board: the board's)");

  return {sub, [o, m, lim, screen, add, password, set, list, show, remove, lock, unlock] {
            std::string error;
            auto settings = open_board(o->dir, error);
            if (!settings) return fail(error);
            auto store = UserStore::open(settings->dir, error);
            if (!store) return fail(error);
            if (add->parsed()) {
              // The name, the screen choice and the duplicate check all come before the password
              // is read, so nobody types one for a command that would be refused anyway.
              if (std::string fault = user_name_fault(o->name); !fault.empty()) return fail(fault);
              auto choice = o->screen.empty() ? ScreenChoice{} : screen_choice(o->screen);
              if (!choice) return fail(kScreenFault);
              if (store->find(o->name)) return fail(duplicate_user(o->name));
              auto secret = read_password_stdin(error);
              if (!secret) return fail(error);
              UserInfo u;
              u.name = o->name;
              u.alias = o->alias;
              u.file_tag = new_file_tag(*store);
              // The record has to exist before store_password can attach a hash to it. If it
              // cannot be added, the password is wiped here, because store_password will not be
              // reached to do it.
              if (!store->add(u, error)) {
                wipe(*secret);
                return fail("cannot add \"" + o->name + "\": " + error);
              }
              if (!store_password(*store, o->name, *secret, error)) return fail(error);
              if (!set_screen(*store, o->name, *choice)) return fail("the screen setting could not be saved");
              std::cout << "Added " << o->name << ".\n";
              return 0;
            }
            if (list->parsed()) {
              std::printf("%-31s  %-15s  %-8s  %-8s  %-6s  %-6s  %5s  %s\n", "name", "alias", "password", "screen",
                          "text", "locked", "calls", "last call");
              for (const std::string& n : store->names()) {
                auto l = store->find_login(n);
                if (!l) continue;
                std::printf("%-31s  %-15s  %-8s  %-8s  %-6s  %-6s  %5lld  %s\n", n.c_str(), l->user.alias.c_str(),
                            l->password_hash.empty() ? "none" : "set",
                            !l->screen_mode_set ? "asked" : l->user.screen_mode ? "ansi" : "standard",
                            !l->screen_text_set ? "asked" : l->user.utf8 ? "utf8" : "cp437",
                            l->locked ? "yes" : "no", static_cast<long long>(l->calls), call_time(l->last_call).c_str());
              }
              return 0;
            }
            // The subcommands from here on need an existing user. They go on with the name held in
            // his record, not the one typed on the command line.
            auto login = store->find_login(o->name);
            if (!login) return fail(no_user(o->name));
            if (show->parsed() || remove->parsed()) {
              // The mail is opened before anything is removed, so a failure here leaves the user
              // and his files as they were.
              auto mail = MailStore::open(settings->dir, error);
              if (!mail) return fail(error);
              if (show->parsed()) {
                show_user(*login, *mail);
                show_limits(*settings, login->user);
                return 0;
              }
              // Without its sysop, `local` has nobody to call in as.
              bool sysop = !settings->sysop.empty() && strcasecmp(settings->sysop.c_str(), login->user.name.c_str()) == 0;
              if (sysop && !o->force)
                return fail(login->user.name + " is the board's sysop (sysop in board.toml, the caller of local); " +
                            "name another user there first, or pass --force");
              // The record goes first: if it cannot be removed, the command ends with his mail and
              // files still in place.
              if (!store->remove(login->user.name)) return fail("the user could not be removed");
              std::printf("Removed %s.\n", login->user.name.c_str());
              bool whole = remove_traces(*settings, login->user, *mail);
              if (sysop)
                std::printf("  board.toml still names %s as the sysop: local needs --user until another is named "
                            "there\n", login->user.name.c_str());
              // The user is gone in either case. Status 1 tells a script that some of his
              // echo-area slots may remain.
              return whole ? 0 : 1;
            }
            if (set->parsed()) {
              // A copy, so the options are applied to it and the stored record stays unchanged
              // until the save at the end. Every option is checked before the first write.
              UserInfo u = login->user;
              std::optional<ScreenChoice> choice = *screen ? screen_choice(**screen) : ScreenChoice{};
              if (!choice) return fail(kScreenFault);
              // The references tie each option to its mask in `u`, so setting f.mask changes the
              // copy of the user even though f itself is a temporary.
              struct Field {
                const std::optional<std::string>& list;
                uint64_t& mask;
                const char* what;
              };
              for (Field f : {Field{m->folders, u.folder_access, "--folders"}, Field{m->skip, u.folder_skip, "--skip"},
                              Field{m->libraries, u.library_access, "--libraries"}}) {
                if (!f.list) continue;
                auto mask = mask_of(*f.list, 64);
                if (!mask) return fail(std::string(f.what) + ": a list of numbers 0 to 63, such as 0,2,5-7");
                f.mask = *mask;
              }
              // The limits live in a file of the door and not in the user's record, so a file tag
              // is demanded just when one of these options is given.
              if (lim->number || lim->packet || lim->size) {
                if (u.file_tag.empty()) return fail(u.name + " has no file tag: the door keeps no limits for him");
                const std::filesystem::path file = door_caller_file(*settings, u.file_tag, "qhigh", 'l');
                // The present limits are read first because the whole set is written back: with
                // --max-size alone, the other two keep their values.
                auto own = util::read_caller_limits(file);
                if (!own) return fail("cannot read " + file.string());
                struct Limit {
                  const std::optional<std::string>& text;
                  std::optional<uint32_t>& value;
                  uint32_t ceiling;
                  const char* what;
                };
                const util::LimitSet& ceilings = settings->limits.ceilings;
                for (Limit l : {Limit{lim->number, own->number, ceilings.number, "--max-number"},
                                Limit{lim->packet, own->packet, ceilings.packet, "--max-packet"},
                                Limit{lim->size, own->size_kb, ceilings.size_kb, "--max-size"}}) {
                  if (!l.text) continue;
                  std::string why;
                  // l.value refers into `own`, so an accepted number lands there directly. A
                  // refusal returns before the file is written.
                  if (!limit_of(*l.text, l.ceiling, l.value, why)) return fail(std::string(l.what) + ": " + why);
                }
                if (!util::write_caller_limits(file, *own)) return fail("cannot write " + file.string());
              }
              // The screen settings go through calls of their own, made once the rest of the
              // record has been saved.
              if (!store->save(u) || !set_screen(*store, u.name, *choice)) return fail("the user could not be saved");
              std::cout << "Set " << u.name << ".\n";
              return 0;
            }
            if (lock->parsed() || unlock->parsed()) {
              bool locking = lock->parsed();
              if (!store->set_locked(login->user.name, locking)) return fail("the user could not be saved");
              if (locking)
                std::printf("Locked %s: his logins are refused (a call he is in now goes on: zelvic-host who, kick).\n",
                            login->user.name.c_str());
              else
                std::printf("Unlocked %s.\n", login->user.name.c_str());
              return 0;
            }
            if (password->parsed()) {
              // The user was looked up before this point, so an unknown name is reported without
              // asking for a password.
              auto secret = read_password_stdin(error);
              if (!secret) return fail(error);
              if (!store_password(*store, login->user.name, *secret, error)) return fail(error);
              std::cout << "The password of " << login->user.name << " is set.\n";
              return 0;
            }
            // The action must return a status on every path. Each subcommand has returned by now,
            // so this is met only if one is added without a branch here.
            return 1;
          }};
}

}  // namespace board::cli
