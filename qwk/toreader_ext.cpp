/*
 * Builds the text in memory, then writes it out in one piece. The echo part loads one network at a
 * time into the door's shared area and user state, so a network's lines must be finished before
 * the next is loaded.
 */
#include "qwk/toreader_ext.h"

#include <cstdio>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "host/records.h"
#include "qwk/packing.h"
#include "run/conferences.h"
#include "run/door.h"
#include "run/networks.h"
#include "run/pack_list.h"
#include "run/user_areas.h"

namespace qwk {
namespace {

constexpr int kHostFolders = 64;

std::string area_line(int conference, const std::string& flags) {
  return "AREA " + std::to_string(conference) + " " + flags + "\r\n";
}

}  // namespace

std::string toreader_ext_text(run::Door& d) {
  host::UserRecordView user(d.host);
  std::string text;
  const std::string alias = user.alias();
  if (!alias.empty()) text += "ALIAS " + alias + "\r\n";
  text += area_line(0, "aP");
  for (int f = 0; f < kHostFolders; ++f) {
    if (host::host_folder_name(d.host, f).empty() || !user.folder_access(f)) continue;
    text += area_line(run::folder_conference(f), user.folder_skip(f) ? "O" : "aO");
  }
  // Numbered as control.dat numbers them: the areas of each network that could be read.
  for (int i = 0; i < d.networks.count; ++i) {
    bool areas_read = false;
    run::load_network_areas(d, i, &areas_read);
    // A network passed over still uses up its index, so the numbers of later ones are reckoned
    // from their own place in the list.
    if (!areas_read) continue;
    const bool has_record = run::load_user_areas(d) == 1;
    const int count = int(d.areas.entries.size());
    for (int a = 0; a < count; ++a) {
      const echo::AreaEntry& area = d.areas.entries[size_t(a)];
      const bool may_use = run::area_access_granted(d, area.path) == 1;
      int free_slot = -1;
      // Without a user record there is no slot to look for; -1 then keeps the 'a' flag off.
      const int slot = has_record ? run::find_area_slot(d, area.tag, free_slot) : -1;
      // An area the caller may not use, with private mail disallowed, comes out as "EOR".
      std::string flags;
      if (may_use && slot >= 0 && d.fido_user.selected_flag(slot) != 0) flags += 'a';
      flags += 'E';
      if (area.private_allowed == 0) flags += 'O';
      if (!may_use) flags += 'R';
      text += area_line(run::echo_conference(d.networks, i, a), flags);
    }
  }
  return text;
}

void toreader_ext_write(run::Door& d) {
  const std::string text = toreader_ext_text(d);
  std::FILE* f = std::fopen(d.fs.resolve("qwk\\toreader.ext").c_str(), "wb");
  bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes what is still buffered, so a full disk may show only here.
  if (f && std::fclose(f) != 0) written = false;
  if (!written) d.packet.note_failed_write("qwk\\toreader.ext");
  run::pack_list_add(d, "qwk\\toreader.ext", 0);
}

}  // namespace qwk
