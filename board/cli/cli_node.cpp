// zelvic-host init, local and serve.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

#include "board/cli/cli.h"
#include "board/base/settings.h"
#include "board/data/init_board.h"
#include "board/data/password.h"
#include "board/data/user_store.h"
#include "board/front/listen_address.h"
#include "board/net/console_client.h"
#include "board/net/local_node.h"
#include "board/serve/serve.h"

namespace board::cli {

namespace fs = std::filesystem;

namespace {

// How this program is called from here: by its name when that is what PATH finds, else by its
// path.
std::string program_word() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "zelvic-host";
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = std::min(dirs.find(':', at), dirs.size());
      fs::path candidate = fs::path(dirs.substr(at, end - at)) / "zelvic-host";
      if (end > at && fs::equivalent(candidate, self, ec)) return "zelvic-host";
      at = end + 1;
    }
  }
  return shell_word(self.string());
}

// The command that calls into a new board, as it works for the one who made it.
std::string local_hint(const std::string& dir) {
  std::string line = program_word() + " local " + shell_word(dir);
  struct stat st{};
  if (geteuid() == 0 && stat(dir.c_str(), &st) == 0 && st.st_uid == 0)
    line += " --allow-root\n(the host does not run as root otherwise: give the board a user of its own, chown -R USER: " +
            shell_word(dir) + ", and run it as that user)";
  return line;
}

}  // namespace

Command add_init(CLI::App& app) {
  struct Options {
    std::string dir, version = "7.0";
    BoardIdentity id;
    bool password_stdin = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("init", "create a sample board in DIR");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--host-version", o->version, "host version the board serves")
      ->transform(CLI::IsMember({"7.0", "6.69B"}, CLI::ignore_case));
  sub->add_option("--sysop,--user", o->id.sysop, "the sysop's name, also the board's first caller")
      ->capture_default_str();
  sub->add_option("--name", o->id.name, "the board's name")->capture_default_str();
  sub->add_option("--city", o->id.city, "where the board is")->capture_default_str();
  sub->add_option("--phone", o->id.phone, "the board's telephone number")->capture_default_str();
  sub->add_option("--bbs-id", o->id.bbs_id, "the BBS ID, which names the packets (1 to 8 letters and digits)")
      ->capture_default_str();
  sub->add_flag("--password-stdin", o->password_stdin,
                "read the sysop's password from standard input (default: \"sysop\")");
  return {sub, [o] {
            std::string error = check_identity(o->id);
            if (!error.empty()) return fail(error);
            std::string secret = "sysop";
            if (o->password_stdin) {
              auto typed = read_password_stdin(error);
              if (!typed) return fail(error);
              secret = std::move(*typed);
            }
            if (!act_as_owner(o->dir, error)) return fail(error);
            auto hash = hash_password(secret);
            wipe(secret);
            if (!hash) return fail("the password could not be hashed");
            std::unique_ptr<UserStore> store;
            if (!init_board(o->dir, *parse_version(o->version), o->id, error) ||
                !(store = UserStore::open(o->dir, error)) || !store->set_password_hash(o->id.sysop, *hash))
              return fail(error.empty() ? "cannot set the password" : error);
            std::cout << "A sample board is ready in " << o->dir << "; call in with:\n  " << local_hint(o->dir) << "\n";
            return 0;
          }};
}

namespace {

// What `serve` and `local` do before the host starts: the board must be one, not run by another
// host, and not run as root.  Answers the lock's descriptor (held until the process ends) or -1.
int take_board(const std::string& dir, bool allow_root, std::optional<BoardSettings>& settings) {
  std::string error;
  settings = open_board(dir, error);
  // Root is given up before the lock is taken, so that host.lock is created by the board's owner.
  // With its mode of 0600, a file made by root could not be opened by that owner later. The comma
  // expression prints the error and then yields -1.
  if (!settings || !leave_root(*settings, allow_root, error)) return fail(error), -1;
  int lock = lock_board(*settings, error);
  if (lock < 0) fail(error);
  return lock;
}

// Whether the host that served the call has let the board go.  A host killed closes its
// descriptors one after another as it dies: the console's socket may end a moment before the
// board's lock is let go, so the lock is looked at again for a short while before the host is
// taken to be serving still.
bool host_let_go(const BoardSettings& settings) {
  for (int look = 0; look < 40; ++look) {
    if (!board_in_use(settings)) return true;
    usleep(5000);
  }
  return false;
}

}  // namespace

Command add_local(CLI::App& app) {
  struct Options {
    std::string dir, user;
    bool allow_root = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("local", "run one node whose caller is this terminal (through the running host when serve runs the board)");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--user", o->user, "the caller (default: the board's sysop)");
  sub->add_flag("--allow-root", o->allow_root, "run as root on a board that root owns");
  return {sub, [o] {
            std::string error;
            std::optional<BoardSettings> settings = open_board(o->dir, error);
            if (!settings || !leave_root(*settings, o->allow_root, error)) return fail(error);
            // A board that a host serves: this terminal calls in through that host.
            const bool served = board_in_use(*settings);
            int lock = served ? -1 : take_board(o->dir, o->allow_root, settings);
            if (!served && lock < 0) return 1;
            std::string user = o->user;
            if (user.empty()) user = settings->sysop;
            if (user.empty()) {  // a board made before its sysop was a setting: its first user
              auto store = UserStore::open(settings->dir, error);
              auto names = store ? store->names() : std::vector<std::string>{};
              if (names.empty()) return fail(error.empty() ? "the board has no users (zelvic-host user add)" : error);
              user = names.front();
            }
            if (served) {
              int status = call_running_host(*settings, user, error);
              if (status != 0) return fail(error);
              // A host that ended the call holds the board still; one that is gone ended it by
              // going down, or crashing, and the sysop is told so rather than shown a quiet end.
              if (host_let_go(*settings))
                return fail("the host that served " + settings->dir.string() +
                            " has gone, ending the call (host.log says why)");
              return 0;
            }
            int status = run_local_node(*settings, user, error);
            if (status != 0) fail(error);
            close(lock);
            return status;
          }};
}

Command add_serve(CLI::App& app) {
  struct Options {
    std::string dir;
    ServeOptions serve;
    bool allow_root = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("serve", "serve the board's nodes over telnet until SIGTERM");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--listen", o->serve.listen, "address:port to listen on (default: the board's setting)");
  sub->add_flag("--log-stderr", o->serve.log_stderr, "write the host's log to standard error as well");
  sub->add_flag("--allow-root", o->allow_root, "run as root on a board that root owns");
  return {sub, [o] {
            std::string error;
            // A malformed address is refused before take_board, so the process has neither changed
            // its identity nor touched the lock. An empty one is not parsed, since it stands for
            // the board's own setting.
            if (!o->serve.listen.empty() && !parse_listen(o->serve.listen, error)) return fail(error);
            std::optional<BoardSettings> settings;
            int lock = take_board(o->dir, o->allow_root, settings);
            if (lock < 0) return 1;
            int status = run_serve(*settings, o->serve, error);
            if (status != 0) fail(error);
            close(lock);
            return status;
          }};
}

}  // namespace board::cli
