// A *.MSG area's new messages.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "echo/fido_msg_header.h"
#include "echo/msg_dir.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "qwk/echo_collect.h"
#include "qwk/echo_message.h"
#include "qwk/fido_date.h"
#include "qwk/msg_read_ahead.h"
#include "qwk/reflow.h"
#include "qwk/stored_read.h"
#include "echo/hwm.h"
#include "run/door.h"

namespace qwk {

namespace fs = std::filesystem;

AreaScan collect_msg_messages(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& dir,
                              uint16_t conference, uint32_t read_pointer, uint32_t high_msg) {
  // The area's folder is looked up and read once: each of its folder names may be written in
  // another case than on disk (C:\\FIDONET\\AREA), and matching a name costs a walk of its folder.
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(dir));
  return collect_listed_messages(d, out, reader, listing, conference, read_pointer, high_msg);
}

AreaScan collect_listed_messages(run::Door& d, std::FILE* out, const EchoReader& reader,
                                 const echo::MsgDirectory& listing, uint16_t conference, uint32_t read_pointer,
                                 uint32_t high_msg) {
  AreaScan scan;
  // The pointer moves over what the packet holds, over numbers with no message and over what is
  // passed over for good; a message that is there but cannot be taken now (locked, or still being
  // written) holds it back, so that the next packet brings it.
  if (!listing.listed()) {
    scan.reached = read_pointer;
    return scan;
  }
  uint32_t first = std::max<uint32_t>(uint32_t(read_pointer) + 1, 2);  // 1.msg is the tosser's mark
  if (const uint32_t skip = newest_skip(d.packet, high_msg >= first ? high_msg - first + 1 : 0); skip != 0) {
    note_cut(d.packet, conference, first, first + skip - 1, true, true);
    first += skip;
  }
  ReachHold hold(first - 1);
  StopCheck stop(d);
  const fs::path busy_file = d.tosser_busy.empty() ? fs::path() : d.fs.resolve(d.tosser_busy);
  // The files are read ahead while the messages before them go into the packet; each is taken
  // at its number's turn, and settled there (waits and the clock are the door's).
  MsgReadAhead ahead(listing, busy_file, first, high_msg);
  for (uint32_t i = first; i <= high_msg && i != 0; ++i) {
    if (i == 1) continue;  // the tosser's mark, never a message
    if (stop.requested()) {
      scan.stopped = true;
      scan.reached = hold.reached(i - 1);
      return scan;
    }
    if (packet_full_before(d.packet, scan.written)) {
      note_cut(d.packet, conference, i, high_msg, true, false);
      scan.reached = hold.reached(i - 1);
      return scan;
    }
    if ((i + 1) % 50 == 0) host::host_show_progress(d.host, ".");
    if (ahead.upcoming() != i) continue;  // no message of that number
    const MsgReadAhead::Taken taken = ahead.next();
    const std::string& bytes = *taken.bytes;
    const StoredAttempt found = settle_stored_read(d, listing, listing.name(i), busy_file, *taken.bytes, taken.attempt);
    const PassedOver::Why why = found.why;
    switch (found.outcome) {
      case StoredRead::gone:
        break;
      case StoredRead::held:
      case StoredRead::locked:
      case StoredRead::short_file:
      case StoredRead::too_large:
        hold.missed(i);
        break;
      case StoredRead::passed:
        scan.passed_over.push_back({i, why});
        break;
      case StoredRead::read: {
        const echo::FidoMsgHeader header = echo::fido_header_parse(reinterpret_cast<const uint8_t*>(bytes.data()));
        EchoMessage m;
        m.reader = &reader;
        m.number = i;
        m.reference = header.reply_to;
        m.date = fido_date_text(header.date_time, d.host.clock());
        m.from = header.from;
        m.to = header.to;
        m.subject = header.subject;
        m.conference = conference;
        m.is_private = (header.attribute & echo::kFidoPrivate) != 0;
        // Readers and tossers end a stored message's text at its first NUL.
        std::string_view text = std::string_view(bytes).substr(echo::FidoMsgHeader::kSize);
        text = text.substr(0, text.find('\0'));
        TextViewReflowSource source(ReflowVariant::stored_message, text);
        if (write_echo_message(d, out, m, source)) {
          ++scan.written;
        } else if (d.packet.cut.full()) {  // taken back: no room for it
          note_cut(d.packet, conference, i, high_msg, true, false);
          scan.reached = hold.reached(i - 1);
          return scan;
        }
        break;
      }
    }
  }
  scan.reached = hold.reached(high_msg);
  return scan;
}

AreaScan collect_msg_area(run::Door& d, std::FILE* out, const EchoReader& reader, int area, uint16_t read_pointer,
                          uint16_t conference) {
  echo::AreaEntry& entry = d.areas.entries[size_t(area)];
  // One reading of the directory gives the high mark and the files: a null message the mark's
  // look deletes is found gone when its turn comes.
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(entry.path));
  entry.high_msg = echo::msg_area_high_mark(d, entry.path, &listing);
  uint32_t pointer = echo::widen_read_pointer(read_pointer, entry.high_msg);
  if (pointer > entry.high_msg) pointer = 0;  // from before the numbers went back
  return collect_listed_messages(d, out, reader, listing, conference, pointer, entry.high_msg);
}

}  // namespace qwk
