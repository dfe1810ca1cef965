// A *.MSG area's new messages.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <system_error>
#include <string>

#include "echo/fido_msg_header.h"
#include "host/console.h"
#include "qwk/echo_collect.h"
#include "qwk/echo_message.h"
#include "qwk/fido_date.h"
#include "qwk/reflow.h"
#include "rep/hwm.h"
#include "rep/open_shared.h"
#include "run/door.h"

namespace qwk {
namespace {

namespace fs = std::filesystem;

// The text behind the header, to the end of the file or its first NUL, whichever comes first:
// readers and tossers end a stored message's text at its NUL.
class StoredTextSource final : public ReflowSource {
 public:
  explicit StoredTextSource(std::FILE* in) : ReflowSource(ReflowVariant::stored_message), in_(in) {}
  int next_byte() override {
    if (ended_) return -1;
    int c = std::fgetc(in_);
    if (c == EOF || c == 0) {
      ended_ = true;
      return -1;
    }
    return c;
  }

 private:
  std::FILE* in_;
  bool ended_ = false;
};

}  // namespace

AreaScan collect_msg_messages(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& dir,
                              uint16_t conference, uint16_t read_pointer, uint16_t high_msg) {
  AreaScan scan;
  // The pointer moves over what the packet holds and over numbers with no message; a message
  // that is there but could not be read (locked, or still being written) holds it back, so that
  // the next packet brings it.
  uint32_t first = std::max<uint32_t>(uint32_t(read_pointer) + 1, 2);  // 1.msg is the tosser's mark
  if (const uint32_t skip = newest_skip(d, high_msg >= first ? high_msg - first + 1 : 0); skip != 0) {
    note_cut(d, conference, first, first + skip - 1, true, true);
    first += skip;
  }
  ReachHold hold(first - 1);
  StopCheck stop(d);
  // The area's folder is looked up once: each of its folder names may be written in another
  // case than on disk (C:\\FIDONET\\AREA), and matching one costs a walk of its parent folder.
  const fs::path resolved = d.fs.resolve(dir);
  for (uint32_t i = first; i <= high_msg; ++i) {
    if (i == 1) continue;  // the tosser's mark, never a message
    if (stop.requested()) {
      scan.stopped = true;
      scan.reached = hold.reached(i - 1);
      return scan;
    }
    if (packet_full_before(d, scan.written)) {
      note_cut(d, conference, i, high_msg, true, false);
      scan.reached = hold.reached(i - 1);
      return scan;
    }
    if ((i + 1) % 50 == 0) host::host_puts(d.host, ".");
    const std::string name = std::to_string(i) + ".msg";
    fs::path path = resolved.empty() ? fs::path() : resolved / name;  // empty: a drive the board lacks
    rep::SharedFile file;
    if (!path.empty()) file = rep::open_shared_at(d, path, rep::kOpenRead, rep::kDenyWrite);
    if (!file && (path.empty() || errno == ENOENT)) {
      // Not under the tosser's name (lower case): looked for the way every DOS name is.
      fs::path named = d.fs.resolve(dir + "\\" + name);
      if (named != path) {
        path = std::move(named);
        if (!path.empty()) file = rep::open_shared_at(d, path, rep::kOpenRead, rep::kDenyWrite);
      }
    }
    if (!file) {
      std::error_code ec;
      if (fs::exists(path, ec)) hold.missed(i);
      continue;
    }
    std::FILE* in = file.get();
    echo::FidoMsgBytes bytes;
    if (std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size()) {
      const echo::FidoMsgHeader header = echo::fido_header_parse(bytes.data());
      EchoMessage m;
      m.reader = &reader;
      m.number = i;
      m.date = fido_date_text(header.date_time, d.host.clock());
      m.from = header.from;
      m.to = header.to;
      m.subject = header.subject;
      m.conference = conference;
      m.is_private = (header.attribute & echo::kFidoPrivate) != 0;
      StoredTextSource text(in);
      if (write_echo_message(d, out, m, text)) {
        ++scan.written;
      } else if (d.packet.cut.full()) {  // taken back: no room for it
        note_cut(d, conference, i, high_msg, true, false);
        scan.reached = hold.reached(i - 1);
        return scan;
      }
    } else {
      hold.missed(i);  // shorter than a header: no message yet
    }
  }
  scan.reached = hold.reached(high_msg);
  return scan;
}

uint16_t area_high_mark(run::Door& d, int area) {
  const std::string& path = d.areas.entries[size_t(area)].path;
  const std::optional<uint16_t> door = rep::hwm_read(d, path, rep::HwmMark::door);
  const std::optional<uint16_t> tosser = rep::hwm_read(d, path, rep::HwmMark::tosser);
  // The tosser moves its mark only when it scans out, so messages it tossed since lie above it;
  // the directory itself says how far the area goes.
  uint32_t mark = std::max<uint32_t>({door.value_or(0), tosser.value_or(0), rep::msg_scan_highest(d, path)});
  if (mark > 0xFFFF) mark = 0xFFFF;
  if (mark == 0) mark = 1;  // nothing yet: 1.msg is the tosser's and never a message
  if (!door || *door != mark) rep::hwm_store(d, path, uint16_t(mark));
  return uint16_t(mark);
}

AreaScan collect_msg_area(run::Door& d, std::FILE* out, const EchoReader& reader, int area, uint16_t read_pointer,
                          uint16_t conference) {
  echo::AreaEntry& entry = d.areas.entries[size_t(area)];
  entry.high_msg = area_high_mark(d, area);
  return collect_msg_messages(d, out, reader, entry.path, conference, read_pointer, entry.high_msg);
}

}  // namespace qwk
