// zelvic-host backup: a consistent copy of a board, also while its host runs.
#include <cstdio>
#include <memory>

#include "board/cli/cli.h"
#include "board/data/backup.h"

namespace board::cli {

// Copies a board into a directory named on the command line and reports how many databases and
// files went over. The board is opened first, so a directory that is no board is refused before
// the copying starts.
Command add_backup(CLI::App& app) {
  struct Options {
    std::string dir, dest;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("backup", "copy the board into DEST, also while the host runs (restore: docs/sysop.md)");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("DEST", o->dest, "a new directory for the copy")->required();
  return {sub, [o] {
            std::string error;
            auto settings = open_board(o->dir, error);
            if (!settings) return fail(error);
            BackupCount count;
            // As root, open_board has by now taken the identity of a board owner other than root,
            // so DEST must be creatable by that owner.
            if (!backup_board(settings->dir, o->dest, count, error)) return fail(error);
            std::printf("Backed up %s into %s: %zu databases, %zu files.\n", o->dir.c_str(), o->dest.c_str(),
                        count.databases, count.files);
            return 0;
          }};
}

}  // namespace board::cli
