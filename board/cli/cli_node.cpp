// zelvic-host init and local.
#include <iostream>
#include <memory>

#include "board/cli/cli.h"
#include "board/data/init_board.h"
#include "board/net/local_node.h"
#include "board/data/password.h"
#include "board/data/user_store.h"
#include "board/core/settings.h"

namespace board::cli {

Command add_init(CLI::App& app) {
  struct Options {
    std::string dir, version = "7.0", user = "Sysop";
    bool password_stdin = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("init", "create a sample board in DIR");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--host-version", o->version, "host version the board serves")
      ->check(CLI::IsMember({"7.0", "6.69B"}));
  sub->add_option("--user", o->user, "name of the board's first caller");
  sub->add_flag("--password-stdin", o->password_stdin,
                "read the first caller's password from standard input (default: \"sysop\")");
  return {sub, [o] {
            std::string error;
            std::string secret = "sysop";
            if (o->password_stdin) {
              auto typed = read_password_stdin(error);
              if (!typed) {
                std::cerr << "zelvic-host: " << error << "\n";
                return 1;
              }
              secret = std::move(*typed);
            }
            auto hash = hash_password(secret);
            wipe(secret);
            if (!hash) error = "the password could not be hashed";
            std::unique_ptr<UserStore> store;
            if (!hash || !init_board(o->dir, *parse_version(o->version), o->user, error) ||
                !(store = UserStore::open(o->dir, error)) || !store->set_password_hash(o->user, *hash)) {
              std::cerr << "zelvic-host: " << (error.empty() ? "cannot set the password" : error) << "\n";
              return 1;
            }
            std::cout << "A sample board is ready in " << o->dir << "; run: zelvic-host local " << o->dir << "\n";
            return 0;
          }};
}

Command add_local(CLI::App& app) {
  struct Options {
    std::string dir, user = "Sysop";
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("local", "run one node whose caller is this terminal");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--user", o->user, "the caller");
  return {sub, [o] {
            std::string error;
            auto settings = load_settings(o->dir, error);
            int status = settings ? run_local_node(*settings, o->user, error) : 1;
            if (status != 0) std::cerr << "zelvic-host: " << error << "\n";
            return status;
          }};
}

}  // namespace board::cli
