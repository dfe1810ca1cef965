/*
 * Runs a collection in count mode and reports how many messages each conference received. The
 * numbers come from the sizes of the index files the collection leaves in the work folder, so they
 * are read before those files are dropped. The report then goes through e-mail, host folders and
 * echo areas, adds up a total, and ends with what the limits held back or let past.
 */
#include "qwk/packet_count.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "host/console.h"
#include "host/records.h"
#include "qwk/download.h"
#include "qwk/limits_notice.h"
#include "qwk/scan_time.h"
#include "run/conferences.h"
#include "run/door.h"
#include "util/packet_limits.h"

namespace qwk {
namespace {

constexpr int kHostFolders = 64;
constexpr size_t kIndexEntry = 5;

// The messages of each conference the collection wrote: its index's entries.
std::map<uint16_t, uint32_t> indexed_counts(run::Door& d) {
  std::map<uint16_t, uint32_t> counts;
  for (const std::string& name : conference_indexes(d)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(d.fs.resolve("qwk\\" + name), ec);
    if (ec) continue;
    // The leading digits of the file name are the conference number: a name starting with 123 and
    // a size of 40 bytes give conference 123 a count of 8.
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    const unsigned long conference = std::stoul(name.substr(0, digits));
    // The map's key has 16 bits; without the test 65536 would be stored as conference 0.
    if (conference <= 0xFFFF) counts[uint16_t(conference)] = uint32_t(size / kIndexEntry);
  }
  return counts;
}

void show_line(run::Door& d, const std::string& name, uint16_t conference, uint32_t count) {
  host::host_printf(d.host, "  %s (conference %u): %u new\r", name.c_str(), unsigned(conference), unsigned(count));
}

}  // namespace

void count_packet(run::Door& d) {
  run::KeepLoadedNetworks keep(d.loaded_networks);
  // The scan time a download takes when its caller makes no choice, left stored as it is.
  run::HighPointerRecord record = scan_time_in_force(d);
  start_packet_state(d);
  start_packet_cut(d);
  const CollectWants want = ask_collect(d);
  echo::EchoReach reach;
  if (!collect_messages(d, want, record, reach, CollectRun::count)) return;
  // After a failed write the indexes may lack entries, and a count from them would be too low.
  if (!d.packet.failed_write.empty()) {
    host::host_printf(d.host, "Cannot write '%s': nothing is counted.\r", d.packet.failed_write.c_str());
    drop_collected_messages(d);
    return;
  }
  // The map must be filled before the next call, which removes the files it is read from.
  const std::map<uint16_t, uint32_t> counts = indexed_counts(d);
  drop_collected_messages(d);
  auto count_of = [&](uint16_t conference) {
    // A conference without an index still gets its line, with 0 new.
    auto it = counts.find(conference);
    return it == counts.end() ? 0u : it->second;
  };

  host::host_printf(d.host, "%s\r", wire::kCountHeading);
  // Adds up the lines shown, so a conference that gets no line is not in the total.
  uint32_t total = 0;
  if (want.email) {
    show_line(d, "E-mail", run::kEmailConference, count_of(run::kEmailConference));
    total += count_of(run::kEmailConference);
  }
  if (want.public_messages) {
    host::UserRecordView user(d.host);
    for (int f = 0; f < kHostFolders; ++f) {
      const std::string name = host::host_folder_name(d.host, f);
      // Folder slots without a name are passed over, as are folders the caller may not read.
      if (name.empty() || !user.folder_access(f)) continue;
      show_line(d, name, run::folder_conference(f), count_of(run::folder_conference(f)));
      total += count_of(run::folder_conference(f));
    }
  }
  // The areas come from the packet state the collection filled, not from a fresh look at the
  // caller's choices.
  for (const auto& [conference, tag] : d.packet.echo_areas_read) {
    show_line(d, tag, conference, count_of(conference));
    total += count_of(conference);
  }
  host::host_printf(d.host, "  In all: %u new messages.\r", unsigned(total));

  const run::PacketCut& cut = d.packet.cut;
  // When the limits changed nothing, the report ends with the total.
  if (cut.left_out().empty() && !cut.email_over() && cut.minute_over() == 0) return;
  host::host_printf(d.host, "Your packet limits (%s) cut this packet:\r", util::describe_limits(cut.limits()).c_str());
  // E-mail is not cut for size, so it can pass the limits by itself.
  if (cut.email_over()) host::host_printf(d.host, "  your new e-mail alone passes them: all of it comes, and nothing else\r");
  if (cut.minute_over() != 0)
    host::host_printf(d.host, "  the %u new host-folder posts of one minute come together, past them\r",
                      unsigned(cut.minute_over()));
  for (const run::LeftOut& l : cut.left_out()) host::host_printf(d.host, "%s\r", left_out_line(l).c_str());
}

}  // namespace qwk
