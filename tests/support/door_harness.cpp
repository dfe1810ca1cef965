/*
 * Sets up a board directory and drives a door against an in-process host in it. The host is made
 * once, from the options, while each run, start or attach gets new DOS paths, a new link and a new
 * run context on that same host. Mail and screen output therefore carry over from one call to the
 * next. The entry points differ in how far they take the door: the whole run, start-up alone, or
 * attaching and reading the identity.
 */
#include "tests/support/door_harness.h"

#include <strings.h>

#include <cstdio>

#include "door/identity.h"
#include "door/startup.h"
#include "host/attach.h"
#include "host/link.h"

namespace testing_support {

namespace fs = std::filesystem;

std::vector<board::Email> mail_of(board::MailStore& m, const std::string& who) {
  std::vector<board::Email> out;
  // The lookup can run on to another recipient's mail, so the first name that differs, case aside,
  // ends the list.
  for (auto e = m.email_from(who, 0); e && strcasecmp(e->recipient.c_str(), who.c_str()) == 0;
       e = m.email_after(e->recipient, e->id))
    out.push_back(*e);
  return out;
}

// `build` is kept by reference and must outlive the harness. Drive C is the temporary folder,
// which makes the working directory the folder "door" on it.
DoorHarness::DoorHarness(const host::BuildTraits& build, std::string host_version_text) : build_(build) {
  workdir_ = dir_.path() / "door";
  for (const char* sub : {"qwk", "mail", "qhigh", "bull"}) fs::create_directories(workdir_ / sub);
  write_file(workdir_ / "control.dat", "Test Board\r\nTesttown\r\n555-0100\r\nSam Sysop,Chief\r\n12345,TESTBBS\r\n");
  options_.settings.dir = dir_.path();
  options_.settings.host_version = build.host;
  options_.settings.version_text = host_version_text.empty() ? build.host_version_text : host_version_text;
  options_.settings.drives['C'] = dir_.path();
}

// The options are handed over at the first call, so a test sets them before anything that needs
// the host.
board::InProcessHost& DoorHarness::host() {
  if (!host_) host_ = std::make_unique<board::InProcessHost>(options_);
  return *host_;
}

// Paths and link come first because the door is built on them. A door answered by an earlier call
// is destroyed here.
run::Door& DoorHarness::make_door(std::vector<std::string> args) {
  board::InProcessHost& h = host();
  fs_ = std::make_unique<util::DosFs>(workdir_, options_.settings.drives, options_.settings.keep_case);
  link_ = std::make_unique<host::HostLink>(build_, h, h.memory(), h.data_segment(), h.clock());
  door_ = std::make_unique<run::Door>(*link_, *fs_, std::move(args));
  return *door_;
}

DoorResult DoorHarness::run(std::vector<std::string> args) {
  board::InProcessHost& h = host();
  make_door(std::move(args));
  DoorResult result;
  try {
    door::door_run(*door_);
  } catch (const host::DoorExit& e) {
    // Status stays -1 when door_run returns without a DoorExit; other exceptions pass through to
    // the test.
    result.status = e.status;
  }
  // Read before door_ended(), so it is the activity the door itself left. The offset depends on
  // the node: 126 for node 1, 226 for node 2.
  result.own_activity = h.memory().read_text(wire::FarPtr{2, uint16_t(options_.node * 100 + 26)}, 20);
  result.elapsed_ms = h.elapsed_ms();
  h.door_ended();
  result.screen = h.screen();
  return result;
}

run::Door& DoorHarness::start(std::vector<std::string> args) {
  run::Door& d = make_door(std::move(args));
  door::door_startup(d, stdout);
  return d;
}

host::HostLink& DoorHarness::attach_link() {
  board::InProcessHost& h = host();
  link_ = std::make_unique<host::HostLink>(build_, h, h.memory(), h.data_segment(), h.clock());
  host::host_attach(*link_);
  return *link_;
}

run::Door& DoorHarness::attach(bool* identity_read) {
  run::Door& d = make_door({});
  // The link has to be attached before the identity is read through the door.
  host::host_attach(*link_);
  const bool read = door::read_identity(d);
  if (identity_read) *identity_read = read;
  return d;
}

// Needs a host already made, as this const method cannot make one. A command with code 5 to
// mailbox 0 reads "host:5", one to the sending node's own mailbox "node:5".
std::vector<std::string> DoorHarness::command_trace() const {
  std::vector<std::string> out;
  for (const auto& c : host_->core().commands()) {
    std::string box = c.mailbox == 0 ? "host" : c.mailbox == host_->core().node_mailbox(c.node) ? "node" : std::to_string(c.mailbox);
    out.push_back(box + ":" + std::to_string(c.code));
  }
  return out;
}

// Makes the host if there is none yet, so board options must be set earlier.
void add_caller_email(DoorHarness& h) {
  board::Email e;
  e.recipient = "Sysop";
  e.sender = "Anne";
  e.subject = "mail";
  e.text = "text\r";
  h.host().mail()->add_email(e);
}

}  // namespace testing_support
