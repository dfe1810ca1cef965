#include "door/menu.h"

#include <cctype>
#include <strings.h>

#include "run/door.h"
#include "run/high_pointers.h"
#include "squish/kit.h"
#include "host/console.h"
#include "host/fossil.h"
#include "wire/layout.h"
#include "host/records.h"
#include "host/services.h"
#include "qwk/download.h"
#include "rep/upload.h"

namespace door {
namespace {

// In seconds; the time-out message divides by 60 and says 2 minutes.
constexpr int kMenuTimeout = 120;

void show_text_menu(Door& d) {
  if (d.net_status_member) host::host_printf(d.host, "[QWK Net-Status Member]\r");
  host::host_printf(d.host, "[S]et High pointers, [D]ownload QWK mail, [U]pload QWK Replies, [Q]uit\r: ");
}

void confirm_set_pointers(Door& d) {
  host::host_printf(d.host, "Warning: This will set all message pointers to current date,");
  host::host_printf(d.host, "mark email, bulletins, and files as read.\r");
  host::host_printf(d.host, "To recover from a logoff during [D]ownload, press enter and select [D]!\r");
  host::host_printf(d.host, "Are you sure? (y/N)");
  std::string answer;
  host::host_getline(d.host, answer, 10);
  if (answer.empty() || std::toupper(static_cast<unsigned char>(answer[0])) != 'Y') return;

  run::HighPointerRecord record;
  record.network_flags.fill(1);
  record.email_flag = record.public_flag = record.bulletin_flag = record.files_flag = 1;
  record.download_time = uint32_t(d.host.clock().now_seconds());
  host::UserRecordView user(d.host);
  record.scan_date = user.call_date();
  record.scan_time = user.call_time();
  run::set_high_pointers(d, record);
}

}  // namespace

void main_menu(Door& d) {
  for (;;) {
    host::host_command(d.host, wire::code::transfer_start);
    if (host::NodeStatusView(d.host, d.host.node).screen_mode() > 0) show_ansi_menu(d);
    else show_text_menu(d);

    std::string choice;
    if (host::host_input(d.host, choice, 10, kMenuTimeout) < 0) {
      host::host_printf(d.host, "\rNo choice in %d minutes: the door ends. Goodbye.\r", kMenuTimeout / 60);
      exit_path(d);
      host::host_end(wire::door_exit::timed_out);
    }
    if (strcasecmp(choice.c_str(), "S") == 0) confirm_set_pointers(d);
    else if (strcasecmp(choice.c_str(), "D") == 0) qwk::download_packet(d);
    else if (strcasecmp(choice.c_str(), "U") == 0) rep::rep_upload(d);
    else if (strcasecmp(choice.c_str(), "Q") == 0) return;
  }
}

void exit_path(Door& d) {
  if (d.opt_pkunzip2) {
    host::host_printf(d.host, "Resetting...\r");
    host::host_command(d.host, wire::code::transfer_end);
    host::host_pause(d.host, 1);
    host::host_command(d.host, wire::code::reset_1);
    host::host_command(d.host, wire::code::reset_2);
    host::host_command(d.host, wire::code::reset_3);
    host::host_pause(d.host, 1);
    host::fossil_init(d.host);
    int16_t v = int16_t(host::serial_driver_value(d.host));
    host::serial_driver_set(d.host, uint16_t(v / 2), uint16_t(v / 2));
    uint16_t flags = host::serial_driver_flags(d.host);
    host::fossil_flow_control(d.host, (flags & 0x02) ? 2 : 0);
  }
  squish::kit_stop(d.kit);
}

}  // namespace door
