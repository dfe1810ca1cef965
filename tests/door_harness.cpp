/*
 * Sets up a board in a temporary directory and runs the door in it against an in-process host. The
 * constructor lays out the work folders and the options, host() makes the host from those options
 * once, and run() or start() then builds the file system, link and door on top of it. run() plays
 * a whole session and gathers its result, while start() stops after start-up. The free functions
 * are small file, text, mail and shell helpers for the tests.
 */
#include "door_harness.h"

#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "door/startup.h"
#include "host/link.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("qwkdoor-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<board::Email> mail_of(board::MailStore& m, const std::string& who) {
  std::vector<board::Email> out;
  // Stops at the first e-mail for someone else, so it relies on the store keeping one recipient's
  // mail together. Each step continues from the recipient and id just found.
  for (auto e = m.email_from(who, 0); e && strcasecmp(e->recipient.c_str(), who.c_str()) == 0;
       e = m.email_after(e->recipient, e->id))
    out.push_back(*e);
  return out;
}

ShellRun shell(const std::string& command) {
  ShellRun r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

DoorHarness::DoorHarness(const host::BuildTraits& build, std::string host_version_text) : build_(build) {
  workdir_ = dir_.path() / "door";
  for (const char* sub : {"qwk", "mail", "qhigh", "bull"}) fs::create_directories(workdir_ / sub);
  write_file(workdir_ / "control.dat", "Test Board\r\nTesttown\r\n555-0100\r\nSam Sysop,Chief\r\n12345,TESTBBS\r\n");
  options_.settings.dir = dir_.path();
  options_.settings.host_version = build.host;
  options_.settings.version_text = host_version_text.empty() ? build.host_version_text : host_version_text;
  // Drive C is the parent of the working directory, so C:\door names the door's own folder.
  options_.settings.drives['C'] = dir_.path();
}

board::InProcessHost& DoorHarness::host() {
  if (!host_) host_ = std::make_unique<board::InProcessHost>(options_);
  return *host_;
}

DoorResult DoorHarness::run(std::vector<std::string> args) {
  board::InProcessHost& h = host();
  fs_ = std::make_unique<util::DosFs>(workdir_, options_.settings.drives, options_.settings.keep_case);
  link_ = std::make_unique<host::HostLink>(build_, h, h.memory(), h.data_segment(), h.clock());
  door_ = std::make_unique<run::Door>(*link_, *fs_, std::move(args));
  DoorResult result;
  // The door ends by throwing DoorExit; if door_run returns normally, the status stays at -1.
  try {
    door::door_run(*door_);
  } catch (const host::DoorExit& e) {
    result.status = e.status;
  }
  // Must be read before door_ended(), after which the host puts its own activity text in the
  // record. Node 2's lies at 2 * 100 + 26 = 226.
  result.own_activity = h.memory().read_text(wire::FarPtr{2, uint16_t(options_.node * 100 + 26)}, 20);
  result.elapsed_ms = h.elapsed_ms();
  h.door_ended();
  result.screen = h.screen();
  return result;
}

run::Door& DoorHarness::start(std::vector<std::string> args) {
  board::InProcessHost& h = host();
  fs_ = std::make_unique<util::DosFs>(workdir_, options_.settings.drives, options_.settings.keep_case);
  link_ = std::make_unique<host::HostLink>(build_, h, h.memory(), h.data_segment(), h.clock());
  door_ = std::make_unique<run::Door>(*link_, *fs_, std::move(args));
  // A DoorExit from start-up is not caught here but reaches the test, and door_ended() is not
  // called, so the task stays alive.
  door::door_startup(*door_, stdout);
  return *door_;
}

std::vector<std::string> DoorHarness::command_trace() const {
  std::vector<std::string> out;
  // Uses host_ directly and does not create it, so host(), run() or start() must have been called
  // before.
  for (const auto& c : host_->core().commands()) {
    std::string box = c.mailbox == 0 ? "host" : c.mailbox == host_->core().node_mailbox(c.node) ? "node" : std::to_string(c.mailbox);
    out.push_back(box + ":" + std::to_string(c.code));
  }
  return out;
}

void add_caller_email(DoorHarness& h) {
  board::Email e;
  e.recipient = "Sysop";
  e.sender = "Anne";
  e.subject = "mail";
  e.text = "text\r";
  h.host().mail()->add_email(e);
}

}  // namespace testing_support
