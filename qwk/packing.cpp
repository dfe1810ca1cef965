#include "qwk/packing.h"

#include <cstdio>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "run/door.h"
#include "host/console.h"
#include "host/programs.h"
#include "run/pack_list.h"
#include "util/command_word.h"

namespace qwk {
namespace {

constexpr int kPromptTimeout = 120;

void remove_file(host::DoorIo d, const std::string& dos) {
  std::error_code ec;
  std::filesystem::remove(d.fs.resolve(dos), ec);
}

}  // namespace

std::string packet_name(const run::Door& d) { return d.identity.bbs_id + ".qwk"; }

namespace {

// Runs the archiver's command lines; pack_packet removes what they read from afterwards.
int run_archiver(run::Door& d, const std::vector<const std::string*>& names) {
  if (d.opt_zip) {
    for (size_t i = 0; i < names.size(); i += 2) {
      std::string line = "zip " + packet_name(d) + " " + *names[i];
      if (i + 1 < names.size()) line += " " + *names[i + 1];
      int ran = host::host_exec(d.host, d.programs, line, 1);
      if (ran != 0) return ran;
    }
    return 0;
  }
  if (std::FILE* list = std::fopen(d.fs.resolve("qwklist").c_str(), "a")) {
    for (const std::string* n : names) std::fprintf(list, "%s\r\n", n->c_str());
    std::fclose(list);
  }
  return host::host_exec(d.host, d.programs, "pkzip " + packet_name(d) + " @qwklist", 1);
}

}  // namespace

int pack_packet(run::Door& d, bool remove) {
  const std::string& id = d.identity.bbs_id;
  if (!util::bbs_id_safe(id)) {
    host::host_printf(d.host, "The BBS ID '%s' cannot name a packet; nothing was packed.\r", id.c_str());
    remove_file(d, "qwk\\control.dat");
    return -1;
  }
  if (remove) {
    remove_file(d, packet_name(d));
    remove_file(d, "qwklist");
  }
  std::vector<const std::string*> names;
  for (const run::PackEntry& e : d.pack_list.entries) {
    std::error_code ec;
    // A listed file that was never made (the sysop's optional texts) is no part of the packet: a
    // command line of names none of which exist would fail the archiver.
    if (!std::filesystem::exists(d.fs.resolve(e.name), ec)) continue;
    if (util::command_word_safe(e.name)) names.push_back(&e.name);
    else host::host_printf(d.host, "'%s' is not a file name the packet can hold; left out.\r", e.name.c_str());
  }

  int ran = run_archiver(d, names);
  // The list and the packet's control.dat (which names this caller) are the packet's now: left
  // in the shared folder they would show him to the next caller.
  remove_file(d, "qwklist");
  remove_file(d, "qwk\\control.dat");
  return ran;
}

int send_packet(run::Door& d) {
  const std::string& id = d.identity.bbs_id;
  if (!util::bbs_id_safe(id)) {
    host::host_printf(d.host, "The BBS ID '%s' cannot name a packet; nothing can be sent.\r", id.c_str());
    return -1;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(d.fs.resolve(id + ".QWK"), ec);
  long shown = ec ? 0L : long(size);
  host::host_printf(d.host, "\rFile %s.QWK (%ld) is ready for downloading.\r", id.c_str(), shown);

  std::string answer;
  for (;;) {
    host::host_printf(d.host, "Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: ");
    answer.clear();
    if (host::host_input(d.host, answer, 20, kPromptTimeout) < 0) return 1;
    if (strcasecmp(answer.c_str(), "q") == 0) return 1;
    char c = answer.empty() ? '\0' : char(std::tolower(static_cast<unsigned char>(answer[0])));
    if (c == 'x' || c == 'y' || c == 'z') break;
  }
  char c = char(std::tolower(static_cast<unsigned char>(answer[0])));
  std::string line = c == 'x' ? "xmsend C " + packet_name(d) : c == 'y' ? "ymsend " + packet_name(d) : "zmsend " + packet_name(d);
  int sent = host::host_transfer(d.host, d.programs, line);
  if (sent < 0) {
    host::host_printf(d.host, "The transfer program could not be started; nothing was sent.\r");
    return -1;
  }
  if (sent > 0) {
    host::host_printf(d.host, "The transfer did not complete.\r");
    return 2;
  }
  return 0;
}

}  // namespace qwk
