#include "qwk/download.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "run/door.h"
#include "run/high_pointers.h"
#include "host/console.h"
#include "run/pack_list.h"
#include "run/user_areas.h"
#include "wire/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "echo/areas_bbs.h"
#include "run/caller_limits.h"
#include "echo/fido_user.h"
#include "run/networks.h"
#include "qwk/area_select.h"
#include "qwk/banner.h"
#include "qwk/bulletin_copy.h"
#include "qwk/collect_mail.h"
#include "qwk/control_dat.h"
#include "qwk/limits_notice.h"
#include "qwk/limits_question.h"
#include "qwk/record_writer.h"
#include "qwk/message_admit.h"
#include "qwk/newfiles.h"
#include "qwk/packing.h"
#include "qwk/scan_time.h"
#include "run/door_id.h"
#include "echo/open_shared.h"
#include "qwk/toreader_ext.h"
#include "util/zip_listing.h"
#include "util/le.h"

namespace qwk {
namespace {

namespace fs = std::filesystem;

constexpr int kPromptTimeout = 120;
constexpr int kBulletins = 16;

// A collect question, bright white on an ANSI screen; a plain-text caller gets it without the codes.
bool ask_yes(host::DoorIo d, const char* question) {
  if (host::NodeStatusView(d.host, d.host.node).screen_mode() > 0)
    host::host_printf(d.host, "\033[1;37m%s\033[0m ", question);
  else
    host::host_printf(d.host, "%s ", question);
  std::string answer;
  host::host_input(d.host, answer, 6, kPromptTimeout);
  return !answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'y';
}

bool exists(host::DoorIo d, const std::string& dos) {
  std::error_code ec;
  return fs::exists(d.fs.resolve(dos), ec);
}

// Every network's areas, each made current in turn; the selected ones of the networks the
// caller asked for go into the packet.  Conference numbers run on over all networks.  A count
// leaves the caller's slots as they are stored (a download keeps them up to date).
void collect_echo_areas(run::Door& d, std::FILE* out, echo::EchoReach& reach, CollectRun run) {
  for (int i = 0; i < d.networks.count; ++i) {
    run::NetworkEntry& net = d.networks.slots[size_t(i)];
    bool areas_read = false;
    run::number_network_areas(d, i, &areas_read);
    const bool loaded = areas_read && run::load_user_areas(d) == 1;
    if (loaded && run == CollectRun::download && d.fido_user.saved_date() != 0) run::save_user_areas(d);
    if (net.net_collect != 0 && net.net_area_count > 0) {
      host::host_printf(d.host, "Checking Network Access %s\r", net.net_description.c_str());
      if (run == CollectRun::download) drop_removed_areas(d);
      walk_network_areas(d, out, i, reach);
    }
  }
}

// The conferences of network i for control.dat: its area tags as reading its files again gives
// them.
std::optional<std::vector<std::string>> network_area_names(run::Door& d, int i) {
  bool areas_read = false;
  run::load_network_areas(d, i, &areas_read);
  if (!areas_read) return std::nullopt;
  std::vector<std::string> tags;
  for (const echo::AreaEntry& area : d.areas.entries) tags.push_back(area.tag);
  return tags;
}

}  // namespace

std::vector<std::string> conference_indexes(host::DoorIo d) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(d.fs.resolve("qwk"), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 5 || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (strcasecmp(name.c_str() + name.size() - 4, ".ndx") != 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void download_bulletins(run::Door& d) {
  host::host_puts(d.host, "Collecting New Bulletins\r");
  std::array<int32_t, kBulletins> stamp{}, last_read{};
  for (int k = 1; k <= kBulletins; ++k) stamp[size_t(k - 1)] = int32_t(file_time(d, "bulletin." + std::to_string(k)));
  host::UserRecordView user(d.host);
  last_read.fill(int32_t(user.bulletin_time()));
  if (!user.file_tag().empty()) {
    if (echo::SharedFile f = echo::open_shared(d, run::bulletin_pointer_file_name(d), echo::kOpenRead, echo::kDenyWrite)) {
      uint8_t b[4];
      for (int k = 0; k < kBulletins && std::fread(b, 1, 4, f.get()) == 4; ++k) last_read[size_t(k)] = int32_t(util::get32(b));
    }
  }
  int count = 0;
  for (int k = 1; k <= kBulletins; ++k) {
    if (stamp[size_t(k - 1)] <= last_read[size_t(k - 1)]) continue;
    d.packet.any_output = true;
    if (!bulletin_copy(d, k)) continue;
    run::pack_list_add(d, bulletin_copy_name(k), 0);
    ++count;
  }
  host::host_printf(d.host, "%d New Bulletins retrieved.\r", count);
}

void download_new_files(run::Door& d, const run::HighPointerRecord& record) {
  std::error_code ec;
  fs::remove(d.fs.resolve("qwk\\newfiles.dat"), ec);
  host::host_puts(d.host, "Collecting list of new files ");
  const wire::HostVersion version = d.host.build().host;
  const wire::FileRecordLayout l = wire::file_record_layout(version);
  wire::FarMemory& m = d.host.memory();
  host::UserRecordView user(d.host);
  const wire::FarPtr rec = d.mail.email;  // the staging buffer is free while the catalogue is read
  auto request = [&](uint16_t operation) {
    return host::mail_request(d.host, d.mail, operation, wire::database::file_catalogue, rec, uint16_t(l.size), d.mail.mail_key);
  };
  uint32_t count = 0;
  for (int16_t r = request(wire::operation::first); r == 1; r = request(wire::operation::next)) {
    if ((count + 1) % 1000 == 0) host::host_puts(d.host, ".");
    int library = m.read16(rec.plus(l.library));
    if (version == wire::HostVersion::v7_0 && library > 63) continue;
    if (!user.library_access(library)) continue;
    if (m.read16(rec.plus(l.upload_date)) < record.files_scan_date) continue;
    ++count;
    std::string name = m.read_text(rec.plus(l.name), l.name_width);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    int printed = version == wire::HostVersion::v7_0 ? library : (library & 0xFF) + 1;
    if (newfiles_append(d, name, printed, int32_t(m.read32(rec.plus(l.file_size))),
                        m.read_text(rec.plus(l.description), l.description_width)))
      d.packet.any_output = true;
  }
  host::host_printf(d.host, "\r%d new files found.\r", int(count & 0xFFFF));
  if (exists(d, "qwk\\newfiles.dat")) run::pack_list_add(d, "qwk\\newfiles.dat", 0);
}

namespace {

constexpr const char* kNoPacket = "No packet to download; your message pointers are left as they were.\r";

// What is wrong with the packed packet: the first file of the pack list it does not hold whole
// (a listed file that exists, by name and size), or that it cannot be read back; empty when it
// holds every one.
std::string packet_fault(run::Door& d) {
  util::ZipListing listing = util::zip_listing_of(d.fs.resolve(packet_name(d)));
  if (!listing.readable) return packet_name(d) + " cannot be read back";
  for (const run::PackEntry& e : d.pack_list.entries) {
    std::error_code ec;
    const fs::path path = d.fs.resolve(e.name);
    auto size = fs::file_size(path, ec);
    if (ec) continue;  // never made: not part of the packet
    const std::string base = path.filename().string();
    bool held = std::any_of(listing.files.begin(), listing.files.end(), [&](const util::ZipEntry& z) {
      return strcasecmp(z.name.c_str(), base.c_str()) == 0 && z.size == size;
    });
    if (!held) return packet_name(d) + " lacks " + e.name;
  }
  return {};
}

// Packs the packet; false, with a line to the caller, when no whole packet came of it (what the
// archiver left is removed).
bool pack(run::Door& d) {
  int packed = pack_packet(d, true);
  std::string fault;
  if (packed == 0 && exists(d, packet_name(d))) fault = packet_fault(d);
  run::pack_list_clear(d);
  if (packed < 0) {
    host::host_printf(d.host, "The archiver could not be started.\r");
  } else if (packed > 0) {
    host::host_printf(d.host, "The archiver failed; %s is not complete.\r", packet_name(d).c_str());
  } else if (!exists(d, packet_name(d))) {
    host::host_printf(d.host, "The archiver made no %s.\r", packet_name(d).c_str());
  } else if (!fault.empty()) {
    host::host_printf(d.host, "%s.\r", fault.c_str());
  } else {
    return true;
  }
  if (packed >= 0) {
    std::error_code ec;
    fs::remove(d.fs.resolve(packet_name(d)), ec);
  }
  host::host_printf(d.host, kNoPacket);
  return false;
}

// The messages keep to a size limit as they are collected; the bulletins and the list of new
// files that come after them are not cut, and the caller is told when they took the packet past
// it.
void tell_size_over(run::Door& d) {
  const uint32_t most_kb = d.packet.cut.limits().size_kb;
  if (most_kb == 0) return;
  std::error_code ec;
  const uintmax_t size = fs::file_size(d.fs.resolve(packet_name(d)), ec);
  if (ec || size <= uintmax_t(most_kb) * 1024) return;
  host::host_printf(d.host, "The packet is %ju KB, past your limit of %u KB: its bulletins and file list are not cut.\r",
                    (size + 1023) / 1024, unsigned(most_kb));
}

// A write into the packet failed: the collection ends, its work files go, nothing is offered and
// the pointers stay as they are.
void abandon_packet(run::Door& d) {
  host::host_printf(d.host, "Cannot write '%s'\r", d.packet.failed_write.c_str());
  drop_collected_messages(d);
  host::host_printf(d.host, kNoPacket);
}

// Whether a write into the packet has failed so far (messages.dat's stream included).
bool write_failed(run::PacketState& packet, std::FILE* out) {
  packet.flush_index_files();
  if (out && std::ferror(out)) packet.note_failed_write("qwk\\messages.dat");
  return !packet.failed_write.empty();
}

}  // namespace

long file_time(host::DoorIo d, const std::string& dos_name) {
  struct stat st;
  if (stat(d.fs.resolve(dos_name).c_str(), &st) != 0) return 0;
  return long(st.st_mtime);
}

CollectWants ask_collect(run::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) d.networks.slots[size_t(i)].net_collect = 0;
  CollectWants want;
  want.email = ask_yes(d, "Collect new email (y/N)?");
  want.public_messages = ask_yes(d, "Collect new public messages (y/N)?");
  want.bulletins = ask_yes(d, "Collect new bulletins (y/N)?");
  want.files = ask_yes(d, "Collect new File listings (y/N)?");
  for (int i = 0; i < d.networks.count; ++i) {
    run::NetworkEntry& net = d.networks.slots[size_t(i)];
    if (net.net_area_count == 0) continue;
    net.net_collect = ask_network(d, i) ? 1 : 0;
    want.networks = want.networks || net.net_collect != 0;
  }
  return want;
}

void start_packet_state(run::Door& d) {
  d.packet = run::PacketState{};
  d.packet.long_fields = d.qwke;
}

void start_packet_cut(run::Door& d) {
  d.packet.cut.start(run::limits_in_force(d), d.limits.keep_newest, fixed_files_reserve(d));
  d.packet.journal = d.packet.cut.limits().size_kb != 0;
}

bool collect_messages(run::Door& d, const CollectWants& want, run::HighPointerRecord& record, echo::EchoReach& reach,
                      CollectRun run) {
  MessagesStream messages(d.fs.resolve("qwk\\messages.dat"));
  std::FILE* const out = messages.get();
  if (!out) {
    host::host_printf(d.host, "Cannot open 'qwk\\messages.dat'\r");
    return false;
  }
  if (!qwk_write_banner(out)) d.packet.note_failed_write("qwk\\messages.dat");
  std::error_code ec;
  // Index files left from an earlier packet go before anything is collected: removing them only
  // ahead of the folders would take the e-mail's index (conference 0) with them.
  fs::remove(d.fs.resolve("qwk\\personal.ndx"), ec);
  fs::remove(d.fs.resolve("qwk\\toreader.ext"), ec);  // a plain packet has none
  for (const std::string& name : conference_indexes(d)) fs::remove(d.fs.resolve("qwk\\" + name), ec);
  if (want.email && !write_failed(d.packet, out)) collect_email(d, out);
  if (want.public_messages && !write_failed(d.packet, out)) collect_folders(d, out, record);
  // A count tells its caller in words that nothing is new; a packet says so in a message.
  if (run == CollectRun::download && !write_failed(d.packet, out)) write_no_news_notice(d, out);
  if (!write_failed(d.packet, out)) collect_echo_areas(d, out, reach, run);
  d.packet.close_index_files();  // the indexes are complete: nothing holds them while they are packed
  bool failed = write_failed(d.packet, out);
  if (messages.close() != 0 && !failed) d.packet.note_failed_write("qwk\\messages.dat");
  run::pack_list_add(d, "qwk\\messages.dat", 0);
  return true;
}

void drop_collected_messages(run::Door& d) {
  run::pack_list_add(d, "qwk\\messages.dat", 0);
  for (const std::string& name : conference_indexes(d)) run::pack_list_add(d, "qwk\\" + name, 0);
  run::pack_list_add(d, "qwk\\personal.ndx", 0);
  run::pack_list_clear(d);
}

void download_packet(run::Door& d) {
  // The numbering, the collection, control.dat, toreader.ext and the pointers all see one reading
  // of each network's files.
  run::KeepLoadedNetworks keep(d.loaded_networks);
  run::HighPointerRecord record;
  choose_scan_time(d, record);
  start_packet_state(d);
  ask_packet_limits(d);
  start_packet_cut(d);

  const CollectWants want = ask_collect(d);
  if (!want.any()) return;

  // The time the packet is made: the bulletins' read mark when the pointers are set.
  const uint32_t made_at = uint32_t(d.host.clock().now_seconds());
  echo::EchoReach echo_reach;
  if (!collect_messages(d, want, record, echo_reach, CollectRun::download)) return;
  run::pack_list_add(d, "door.id", 1);
  if (write_failed(d.packet, nullptr)) return abandon_packet(d);

  if (want.bulletins) download_bulletins(d);
  if (want.files) download_new_files(d, record);
  const bool replies_packed = write_packet_notices(d, run::control_name(d.fs));
  if (write_failed(d.packet, nullptr)) return abandon_packet(d);
  if (!d.packet.any_output) host::host_printf(d.host, "No qwk output.\r");

  host::host_puts(d.host, "Preparing Control file\r");
  control_dat_write(d, network_area_names);
  if (d.qwke) toreader_ext_write(d);
  for (const char* kept : {"qwk\\control.dat", "welcome.txt", "hello.txt", "goodbye.txt"}) run::pack_list_add(d, kept, 1);
  for (const std::string& name : conference_indexes(d)) run::pack_list_add(d, "qwk\\" + name, 0);
  if (exists(d, "qwk\\personal.ndx")) run::pack_list_add(d, "qwk\\personal.ndx", 0);
  if (write_failed(d.packet, nullptr)) return abandon_packet(d);
  record.download_time = made_at;

  if (!pack(d)) return;
  tell_size_over(d);

  // The pointers are offered only when the last transfer reached the caller, as the host reports
  // it: a caller who could not receive the packet keeps the marks of the last packet that arrived.
  int last = -1;
  for (;;) {
    int result = send_packet(d);
    if (result == 1) return;
    last = result;
    host::host_printf(d.host, "If your download failed, do you want to try again (y/N)? ");  // a blank before the answer, as at every question
    std::string answer;
    host::host_input(d.host, answer, 20, kPromptTimeout);
    if (answer.empty() || strcasecmp(answer.c_str(), "N") == 0) break;
  }
  if (last != 0) return;

  host::host_printf(d.host, "Set High Msg Pointers (Y/n)? ");
  std::string answer;
  // No answer is no confirmation: the pointer file stays, and the next download offers its time.
  if (host::host_input(d.host, answer, 20, kPromptTimeout) < 0) return;
  if (!answer.empty() && std::toupper(static_cast<unsigned char>(answer[0])) == 'N') return;
  for (int i = 0; i < d.networks.count && i < int(record.network_flags.size()); ++i)
    record.network_flags[size_t(i)] = d.networks.slots[size_t(i)].net_collect;
  record.email_flag = want.email;
  record.public_flag = want.public_messages;
  record.bulletin_flag = want.bulletins;
  record.files_flag = want.files;
  record.echo_reached = std::move(echo_reach);
  run::set_high_pointers(d, record, &d.packet.collected_email);
  if (replies_packed) run::clear_door_replies(d);
}

}  // namespace qwk
