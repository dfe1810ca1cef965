// Runs the door against the in-process host with a scripted caller in a fresh board directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/serve/inprocess.h"
#include "board/data/mail_store.h"
#include "run/door.h"
#include "host/build.h"
#include "util/dos_path.h"

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file as they stand (no line-end translation).
void write_file(const std::filesystem::path& path, const std::string& bytes);
// A file's bytes as they stand; empty for a file that cannot be read.
std::string slurp(const std::filesystem::path& path);
// The names in the folder `dir`, sorted; none for a folder that cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// How often `what` occurs in `text` (overlapping occurrences too).
size_t count(const std::string& text, const std::string& what);

// Every e-mail addressed to `who` (in any case), in the order the host keeps it.
std::vector<board::Email> mail_of(board::MailStore& m, const std::string& who);

// A shell command's standard output and exit code (-1 when it did not exit).
struct ShellRun {
  int status = -1;
  std::string out;
};
ShellRun shell(const std::string& command);

struct DoorResult {
  int status = -1;
  std::string screen;
  std::string own_activity;  // the caller's node activity when the door ended
  int64_t elapsed_ms = 0;    // virtual time the run took
};

class DoorHarness {
 public:
  explicit DoorHarness(const host::BuildTraits& build, std::string host_version_text = "");

  const host::BuildTraits& build() const { return build_; }
  // The door's working directory, with its work folders and a control.dat.
  const std::filesystem::path& workdir() const { return workdir_; }
  board::InProcessOptions& options() { return options_; }
  // The host, made on first use from the options.
  board::InProcessHost& host();

  DoorResult run(std::vector<std::string> args = {});
  // Runs the door's start-up only and answers the run, whose task stays alive for calls of the
  // door's operations.
  run::Door& start(std::vector<std::string> args = {});
  // The door's run context after run() (for a look at what start-up set).
  run::Door* door() { return door_.get(); }
  // Commands the door sent, as "mailbox:code".
  std::vector<std::string> command_trace() const;

 private:
  const host::BuildTraits& build_;
  TempDir dir_;
  std::filesystem::path workdir_;
  board::InProcessOptions options_;
  std::unique_ptr<board::InProcessHost> host_;
  std::unique_ptr<util::DosFs> fs_;
  std::unique_ptr<host::HostLink> link_;
  std::unique_ptr<run::Door> door_;
};

// One e-mail for the caller (Sysop) from Anne: something for a download to pack.
void add_caller_email(DoorHarness& h);

}  // namespace testing_support
