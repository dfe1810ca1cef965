/*
 * Builds the packet's control.dat as one string, then writes it to disk. Host folders and network
 * areas are gathered into one list first, and the lines are laid out from it. Building the text
 * also replaces each network's area count and tags in d.networks, so it is not a read-only step.
 * The message count comes from the packet state, so the messages must be collected beforehand.
 */
#include "qwk/control_dat.h"

#include <cstdio>
#include <ctime>

#include "run/conferences.h"
#include "run/door.h"
#include "host/console.h"
#include "host/records.h"
#include "qwk/packing.h"
#include "qwk/qwk_header.h"
#include "run/pack_list.h"

namespace qwk {

namespace {

constexpr int kHostFolders = 64;
constexpr size_t kConferenceNameWidth = 13;

struct Conference {
  int number;
  std::string name;
};

std::string format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

std::string control_dat_text(run::Door& d, const NetworkAreaNames& area_names) {
  // The conference list first, so that the count on line 11 is always the number of pairs
  // written, whatever changed on the board since start-up.
  std::vector<Conference> conferences;
  host::UserRecordView user(d.host);
  for (int f = 0; f < kHostFolders; ++f) {
    std::string name = host::host_folder_name(d.host, f);
    // The conference number comes from the folder's own index, so a folder left out here does not
    // shift the numbers of those after it.
    if (!name.empty() && user.folder_access(f))
      conferences.push_back({run::folder_conference(f), name.substr(0, kConferenceNameWidth)});
  }
  for (int i = 0; i < d.networks.count; ++i) {
    run::NetworkEntry& net = d.networks.slots[size_t(i)];
    std::optional<std::vector<std::string>> names;
    if (area_names) names = area_names(d, i);
    net.net_area_count = names ? uint16_t(names->size()) : 0;
    net.net_area_tags = names ? *names : std::vector<std::string>{};
    for (int a = 0; a < net.net_area_count; ++a)
      conferences.push_back({int(run::echo_conference(d.networks, i, a)), (*names)[size_t(a)].substr(0, kConferenceNameWidth)});
  }

  const run::SystemIdentity& id = d.identity;
  std::tm now = d.host.clock().local_time();
  std::string text;
  text += format("%s\n%s\n%s\n%s,%s\n%s,%s\n", id.bbs_name.c_str(), id.city.c_str(), id.telephone.c_str(),
                 id.sysop_name.c_str(), id.sysop_title.c_str(), id.serial.c_str(), id.bbs_id.c_str());
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 gives 03-05-2024.
  text += format("%02d-%02d-%04d,%02d:%02d:%02d\n", now.tm_mon + 1, now.tm_mday, now.tm_year + 1900, now.tm_hour,
                 now.tm_min, now.tm_sec);
  text += format("%s\n\n0\n%d\n%d\n", qwk_upper(user.name()).c_str(), int(d.packet.message_count),
                 int(conferences.size()));
  // Conference 0 is not in the count above: three folders and two areas give 5, though six pairs
  // follow.
  text += "0\nPrivate Email\n";
  for (const Conference& c : conferences) text += format("%d\n%s\n", c.number, c.name.c_str());
  text += "HELLO.TXT\nWELCOME.TXT\nGOODBYE.TXT\n";
  return text;
}

void control_dat_write(run::Door& d, const NetworkAreaNames& area_names) {
  std::string text;
  // The file is opened in binary mode, so the CR LF ends are made here.
  for (char c : control_dat_text(d, area_names)) {
    if (c == '\n') text += "\r\n";
    else text += c;
  }
  std::FILE* f = std::fopen(d.fs.resolve("qwk\\control.dat").c_str(), "wb");
  if (!f) {
    host::host_puts(d.host, "Cannot open qwk\\control.dat\r");
    run::pack_list_clear(d);
    host::host_end(wire::door_exit::cannot_run);
    return;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, and it can itself report a failure of data still
  // buffered.
  if (std::fclose(f) != 0 || !written) d.packet.note_failed_write("qwk\\control.dat");
}

}  // namespace qwk
