// zelvic-host serve: the board's telnet nodes.
#include <iostream>
#include <memory>

#include "board/cli/cli.h"
#include "board/net/serve.h"
#include "board/core/settings.h"

namespace board::cli {

// Registers the serve sub-command, which loads the board's settings and hands them with the listen
// and log options to run_serve. When the settings do not load, the server is not started and the
// status is 1. Both kinds of failure share one line that prints the error, and the status becomes
// the exit status.
Command add_serve(CLI::App& app) {
  struct Options {
    std::string dir;
    ServeOptions serve;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("serve", "serve the board's nodes over telnet until SIGTERM");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("--listen", o->serve.listen, "address:port to listen on (default: the board's setting)");
  sub->add_flag("--log-stderr", o->serve.log_stderr, "write the host's log to standard error as well");
  return {sub, [o] {
            std::string error;
            auto settings = load_settings(o->dir, error);
            int status = settings ? run_serve(*settings, o->serve, error) : 1;
            if (status != 0) std::cerr << "zelvic-host: " << error << "\n";
            return status;
          }};
}

}  // namespace board::cli
