// Runs the door against the in-process host with a scripted caller in a fresh board directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "board/serve/inprocess.h"
#include "board/data/mail_store.h"
#include "run/door.h"
#include "host/build.h"
#include "util/dos_path.h"

namespace testing_support {

// Every e-mail addressed to `who` (in any case), in the order the host keeps it.
std::vector<board::Email> mail_of(board::MailStore& m, const std::string& who);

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
  // Attaches the door to the host and reads the system's identity, as start-up does before
  // anything else, for tests of the packet writers; answers the run and whether the identity
  // was read.
  run::Door& attach(bool* identity_read = nullptr);
  // A host link of the harness's build attached to the host as start-up attaches it, without a
  // door, for tests of the host's services as the door calls them.
  host::HostLink& attach_link();
  // The door's run context after run() (for a look at what start-up set).
  run::Door* door() { return door_.get(); }
  // Commands the door sent, as "mailbox:code".
  std::vector<std::string> command_trace() const;

 private:
  // A fresh run of the door on the host: its DOS paths, its host link and its run context.
  run::Door& make_door(std::vector<std::string> args);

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
