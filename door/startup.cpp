// Start-up: attach, version gate, command line, configuration, banner, node lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <system_error>

#include "run/pack_list.h"
#include "util/command_word.h"
#include "door/identity.h"
#include "door/menu.h"
#include "door/startup.h"
#include "squish/kit.h"
#include "run/networks.h"
#include "host/attach.h"
#include "host/console.h"
#include "host/records.h"
#include "host/services.h"
#include "qwk/packet_count.h"
#include "qwk/packing.h"
#include "run/door.h"
#include "util/door_command_line.h"
#include "util/text_file.h"

namespace door {

constexpr const char* kProgramVersion = "2.17n";
constexpr const char* kBuildDate = "Nov 27 1994";
constexpr const char* kGatePivot = "7.0";

void read_command_line(Door& d) {
  const util::DoorCommandLine c = util::read_door_command_line(d.args);
  if (c.zip) d.opt_zip = true;
  if (c.unzip) d.opt_unzip = true;
  if (c.pkunzip1) d.opt_pkunzip2 = false;
  if (c.own_folders) d.own_folders = true;
  if (c.count_only) d.count_only = true;
  if (c.unpack_mib) d.unpack_limit = *c.unpack_mib << 20;
  if (c.qwke) d.qwke = *c.qwke;
  if (c.add_last) d.add_last = *c.add_last;
  if (c.posted_days) d.posted_days = *c.posted_days;
  if (c.busy) d.tosser_busy = *c.busy;
  if (c.echo_limit_kib && *c.echo_limit_kib <= run::kMostEchoTextLimitKib) d.echo_text_limit = *c.echo_limit_kib * 1024;
  if (c.limits.any()) d.limits = c.limits;
  if (!c.config_dir.empty()) {
    d.network_dir = util::fit(c.config_dir, 59);
    if (!d.network_dir.empty() && d.network_dir.back() != '\\') d.network_dir += '\\';
  }
}

// Refuses a host and a build that lie on opposite sides of kGatePivot: host "6.0" with build "7.1"
// fails the first test, host "7.1" with build "6.0" the second. A version equal to the pivot
// passes both. Needs d.host_version_text filled in beforehand.
bool version_gate(Door& d) {
  const char* build = d.host.build().host_version_text;
  const char* host = d.host_version_text.c_str();
  if (std::strcmp(host, kGatePivot) < 0 && std::strcmp(build, kGatePivot) > 0) {
    host::host_printf(d.host, "This QWK version requires Zelvic V%s or above\r", build);
    return false;
  }
  if (std::strcmp(host, kGatePivot) > 0 && std::strcmp(build, kGatePivot) < 0) {
    host::host_printf(d.host, "This QWK version requires Zelvic V%s or below\r", build);
    return false;
  }
  return true;
}

// Whether the caller on node `n` is this one: his name, or his pointer files' tag.
bool same_caller(Door& d, uint16_t n) {
  host::UserRecordView own(d.host), other(d.host, n);
  return strcasecmp(own.name().c_str(), other.name().c_str()) == 0 ||
         strcasecmp(own.file_tag().c_str(), other.file_tag().c_str()) == 0;
}

bool take_node_lock(Door& d) {
  // The search and the marking of this node happen under one lock; otherwise two nodes could both
  // find the door free and both enter.
  host::host_lock(d.host);
  for (uint16_t n = 0; n < d.host.node_count; ++n) {
    if (n == d.host.node) continue;
    if (strcasecmp(host::NodeStatusView(d.host, n).activity().c_str(), "QWKREAD") != 0) continue;
    // With work folders of its own, the door shares only the caller's pointer files with the
    // other nodes: the same caller is kept to one call in the door.
    if (d.own_folders && !same_caller(d, n)) continue;
    // Released before the messages go out, so a slow caller does not hold up the other nodes.
    host::host_unlock(d.host);
    if (d.own_folders) {
      host::host_printf(d.host, "You are in the Zelvic QWK door on node %u already.\r", unsigned(n));
      host::host_puts(d.host, "Your message pointers are in use there; leave the door on that node first.\r");
    } else {
      host::host_puts(d.host, "The Zelvic QWK door is currently in use.\r");
      host::host_puts(d.host, "Please try again in a few seconds.\r");
    }
    return false;
  }
  host::NodeStatusView(d.host, d.host.node).set_activity("QWKREAD");
  host::host_unlock(d.host);
  return true;
}

uint16_t count_folders(Door& d) {
  // Starts at 1, so access to three named folders gives 4.
  uint16_t count = 1;
  host::UserRecordView user(d.host);
  for (int f = 0; f < 64; ++f)
    if (!host::host_folder_name(d.host, f).empty() && user.folder_access(f)) ++count;
  return count;
}

void door_startup(Door& d, std::FILE* console) {
  if (!host::host_present(d.host)) {
    std::fprintf(console, "%s\n", d.host.build().not_running_text);
    std::fflush(console);
    host::host_end(0);
  }
  host::host_attach(d.host);

  if (host::host_version(d.host, d.host_version_text) == 0) host::host_end(0);
  if (!version_gate(d)) host::host_end(wire::door_exit::cannot_run);

  read_command_line(d);
  if (!d.network_dir.empty()) read_networks(d);
  d.net_status_member = echo_net_member(d, host::UserRecordView(d.host).name());
  run::load_all_networks(d);

  host::host_printf(d.host, "Zelvic QWK Format Offline Mail Reader,  Version %s %s, %s\r", kProgramVersion,
                    d.host.build().host_version_text, kBuildDate);
  host::host_printf(d.host, "qwkdoor for Linux: your board's mail, to go.\r");

  if (!take_node_lock(d)) host::host_end(wire::door_exit::in_use);
  d.folder_count = count_folders(d);

  if (!read_identity(d)) {
    host::host_puts(d.host, "ERROR : Cannot open CONTROL.DAT\r");
    run::pack_list_clear(d);
    host::host_end(wire::door_exit::cannot_run);
  }

  // A packet left from an earlier call; a BBS ID that could name a file elsewhere removes nothing.
  if (!d.count_only && util::bbs_id_safe(d.identity.bbs_id)) {
    std::error_code ec;
    std::filesystem::remove(d.fs.resolve(qwk::packet_name(d)), ec);
  }

  if (!squish::kit_start(d.kit, 1)) host::host_puts(d.host, "Cannot initialize MSGAPI\r");
}

void door_run(Door& d) {
  door_startup(d, stdout);
  if (d.count_only) {
    // A count has touched no line: only the kit stops (the exit path's resets of the serial
    // port would hold the host's page back two seconds).
    qwk::count_packet(d);
    squish::kit_stop(d.kit);
    host::host_end(0);
  }
  main_menu(d);
  exit_path(d);
  host::host_end(0);
}

}  // namespace door
