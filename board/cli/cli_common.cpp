// What the sub-commands of zelvic-host share.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <iterator>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/cli/cli.h"
#include "board/cli/nearest.h"

namespace board::cli {

namespace fs = std::filesystem;

// Holds what the sub-commands lean on: fault wording, opening a board, reading a text, the host
// lock and giving up root. open_board is the usual way in; it changes identity before it reads the
// settings, so files made later belong to the board's owner. Functions that can fail fill `error`
// and leave the printing to the caller, who passes the text to fail. The lock is a flock on
// host.lock: lock_board takes it and board_in_use probes it.
int fail(const std::string& error) {
  std::cerr << "zelvic-host: " << error << "\n";
  return 1;
}

// Within single quotes the shell takes each byte as it is, except the quote itself, which has to
// close the string, stand escaped and open it again: it's becomes 'it'\''s'. An empty word becomes
// '' so that it still counts as an argument.
std::string shell_word(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,@") ==
                        std::string::npos)
    return w;
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string not_a_board(const std::string& dir) { return dir + " is not a board (no board.toml there)"; }
std::string no_user(const std::string& name) { return "no user named \"" + name + "\" on this board"; }
std::string duplicate_user(const std::string& name) { return "a user named \"" + name + "\" exists already"; }
std::string no_folder(int number) {
  return "no folder " + std::to_string(number) + " on this board (zelvic-host folder list)";
}
std::string no_library(int number) {
  return "no library " + std::to_string(number) + " on this board (libraries are 0 to " +
         std::to_string(kLibraries - 1) + ")";
}

// Walks down the command tree one word at a time until a command without sub-commands is reached.
// For "mail lst" the first round takes mail, the second finds no lst, and as list is one edit away
// the answer suggests "mail list".
std::optional<std::string> unknown_command(CLI::App& app, const std::vector<std::string>& args) {
  CLI::App* at = &app;
  std::string path;  // the commands taken so far, "user " and the like
  for (size_t i = 0;; ++i) {
    // With an empty filter CLI11 returns the registered sub-commands; without an argument it would
    // return those already parsed.
    std::vector<CLI::App*> subs = at->get_subcommands({});
    if (subs.empty()) return std::nullopt;  // the rest is the command's own
    std::vector<std::string> names;
    for (CLI::App* sub : subs) names.push_back(sub->get_name());
    const std::string group = path.empty() ? "" : path.substr(0, path.size() - 1);
    const std::string these = group.empty() ? "the commands are " : "the sub-commands of " + group + " are ";
    if (i == args.size())
      return (group.empty() ? std::string("a command is needed") : "\"" + group + "\" needs a sub-command") + ": " +
             one_of(names) + " (zelvic-host " + path + "--help)";
    const std::string& word = args[i];
    if (!word.empty() && word[0] == '-') return std::nullopt;  // --help, --version: the parser's
    auto named = std::find(names.begin(), names.end(), word);
    if (named == names.end()) {
      std::vector<std::string> near = nearest(word, names, 1);
      // A suggestion is made only for a near miss: up to 2 edits, or a third of the word's length
      // when that is more, so 3 for a word of 9 letters.
      std::string hint = !near.empty() && edit_distance(word, near[0]) <= std::max<size_t>(2, word.size() / 3)
                             ? "; did you mean \"" + path + near[0] + "\"?"
                             : "";
      return "no command \"" + path + word + "\" (" + these + one_of(names, "and") + ")" + hint;
    }
    at = subs[size_t(named - names.begin())];
    path += word + " ";
  }
}

std::optional<BoardSettings> open_board(const std::string& dir, std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(dir) / "board.toml", ec)) {
    error = not_a_board(dir);
    return std::nullopt;
  }
  // Run as root, a command acts as the board's owner: what it makes (host.log, the database's
  // journal) stays the owner's, whom the host runs as.
  if (!act_as_owner(dir, error)) return std::nullopt;
  auto settings = load_settings(dir, error);
  if (!settings) return std::nullopt;
  // Checked here so that a command does not go on to open a database that is gone and perhaps
  // start an empty one in its place.
  if (!fs::is_regular_file(settings->dir / "board.db", ec)) {
    error = dir + " has no board.db (its users and mail are gone; restore it from a backup)";
    return std::nullopt;
  }
  return settings;
}

std::optional<std::string> text_from_stdin(std::string& error) {
  if (isatty(0)) std::cerr << "Type the text; end it with Ctrl-D at the start of a line.\n";
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // The CR of a CR LF pair is dropped and the LF then becomes the CR, so "a\r\nb\n" gives
    // "a\rb\r". A CR standing alone is kept.
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i] == '\n' ? '\r' : in[i];
  }
  if (out.find_first_not_of(" \t\r") == std::string::npos) {
    error = "no text on standard input";
    return std::nullopt;
  }
  return out;
}

namespace {

std::string lock_path(const BoardSettings& s) { return (s.dir / "host.lock").string(); }

}  // namespace

// The caller must keep the descriptor open for as long as it runs the board, since closing it
// gives up the lock. LOCK_NB makes a second host fail at once instead of waiting for the first to
// end.
int lock_board(const BoardSettings& settings, std::string& error) {
  int fd = open(lock_path(settings).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + lock_path(settings) + ": " + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    error = busy ? "a host is already running " + settings.dir.string() + " (serve or local); one host runs a board"
                 : "cannot lock " + lock_path(settings) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Who holds it, for the sysop who looks.
  std::string pid = std::to_string(getpid()) + "\n";
  // Done only once the lock is held, so a host that is turned away leaves the holder's number
  // alone. Without the cut, writing 99 over 12345 would leave the digits 45 on a second line. A
  // failed write does not matter to the lock; kick reads the number to find the process to signal.
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t w = pwrite(fd, pid.data(), pid.size(), 0);
  }
  return fd;
}

bool board_in_use(const BoardSettings& settings) {
  int fd = open(lock_path(settings).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused while a host has the exclusive one, but two probes at the same moment
  // do not take each other for a host. Closing the descriptor drops the probe's lock.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

namespace {

// The identity of the user `uid` (group `gid`), for good: false when it cannot be taken.
bool become(uid_t uid, gid_t gid) {
  passwd* pw = getpwuid(uid);
  // An owner without a passwd entry has no group list to load, so root's groups are replaced by
  // the directory's group alone.
  bool groups = pw ? initgroups(pw->pw_name, gid) == 0 : setgroups(1, &gid) == 0;
  // The order matters: groups and gid can be changed only while still root, so setuid comes last.
  // The final setuid(0) has to fail; if it succeeded, the process could become root again, and
  // that counts as a failure.
  return groups && setgid(gid) == 0 && setuid(uid) == 0 && setuid(0) != 0;
}

std::string owner_name(uid_t uid) {
  passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

}  // namespace

bool act_as_owner(const std::filesystem::path& dir, std::string& error) {
  // Also the way out on a second call: once the identity has been changed, the effective uid is no
  // longer 0 and nothing is left to do.
  if (geteuid() != 0) return true;
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // init makes it, as root
    error = "cannot look at " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  // A board owned by root keeps the command as root. Whether a host may serve it that way is
  // decided in leave_root.
  if (st.st_uid == 0) return true;
  if (!become(st.st_uid, st.st_gid)) {
    error = "cannot take the identity of " + owner_name(st.st_uid) + ", who owns " + dir.string() +
            "; run the command as that user (runuser -u " + owner_name(st.st_uid) + " -- zelvic-host ...)";
    return false;
  }
  return true;
}

// Stricter than act_as_owner: a directory that is not there is an error here, and one owned by
// root needs the flag or the variable set to exactly 1.
bool leave_root(const BoardSettings& settings, bool allow_root, std::string& error) {
  if (geteuid() != 0) return true;
  struct stat st{};
  if (stat(settings.dir.c_str(), &st) != 0) {
    error = "cannot look at " + settings.dir.string() + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid == 0) {
    const char* env = std::getenv("ZELVIC_HOST_ALLOW_ROOT");
    if (allow_root || (env && std::string(env) == "1")) return true;
    error = "the host does not run as root; give the board a user of its own (chown -R USER: " +
            shell_word(settings.dir.string()) + ") or pass --allow-root";
    return false;
  }
  return act_as_owner(settings.dir, error);
}

}  // namespace board::cli
