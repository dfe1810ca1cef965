// A *.MSG area's new messages.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "echo/fido_msg_header.h"
#include "echo/msg_dir.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "qwk/echo_collect.h"
#include "qwk/echo_message.h"
#include "qwk/fido_date.h"
#include "qwk/reflow.h"
#include "echo/hwm.h"
#include "echo/open_shared.h"
#include "echo/tosser_lock.h"
#include "run/door.h"
#include "util/unique_fd.h"

namespace qwk {
namespace {

namespace fs = std::filesystem;

// How one numbered file of the area was found.
enum class StoredRead {
  read,     // whole: the bytes are the message
  gone,     // removed since the directory was read
  held,     // locked, or still being written: the next call takes it
  passed,   // never a message to take (PassedOver::Why says why)
};

int64_t changed_ns(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && changed_ns(a) == changed_ns(b);
}

// Reads the message file `name` of the listed directory whole into `bytes`.  `busy_file` is the
// tosser's busy file.
StoredRead read_stored(host::DoorIo d, const echo::MsgDirectory& listing, const char* name, const fs::path& busy_file,
                       std::string& bytes, PassedOver::Why& why) {
  // The status looked at when it was opened is the one the read is checked against: whatever
  // changes the file from then on shows in the look after the read.
  struct stat before, after;
  const util::UniqueFd file = echo::open_shared_fd(d, listing.dir_fd(), name, echo::kOpenRead | echo::kOpenPlainFile,
                                                   echo::kDenyWrite, &before);
  if (!file.open()) {
    switch (errno) {
      case ENOENT: return StoredRead::gone;
      case echo::kNotPlainFile: why = PassedOver::Why::not_a_file; return StoredRead::passed;
      case EPERM:
      case EIO: why = PassedOver::Why::unreadable; return StoredRead::passed;
      default: return StoredRead::held;  // locked for every wait, or out of files or memory for now
    }
  }
  if (echo::tosser_may_be_writing(busy_file, changed_ns(before))) return StoredRead::held;
  // Read straight from the descriptor, a byte more than the file holds: one read takes it whole,
  // and a file grown meanwhile fills the room and is read on.
  const int fd = file.get();
  bytes.resize(size_t(before.st_size) + 1);
  size_t got = 0;
  bool blocking = false;
  for (;;) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor was opened non-blocking, which a plain file's read ignores; should one
    // answer otherwise after all, it reads again blocking.
    if (n < 0 && errno == EAGAIN && !blocking && echo::clear_non_blocking(fd)) {
      blocking = true;
      continue;
    }
    if (n < 0) {
      why = PassedOver::Why::unreadable;
      return StoredRead::passed;
    }
    got += size_t(n);
    if (n == 0 || got < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(got);
  if (::fstat(fd, &after) != 0 || !same_file_state(before, after) ||
      bytes.size() != uint64_t(after.st_size))
    return StoredRead::held;  // written to while it was read
  if (bytes.size() < echo::FidoMsgHeader::kSize) {
    // Its writer may have made it a moment ago and be about to fill it.
    if (std::llabs(d.host.clock().now_ms() - changed_ns(after) / 1000000) < echo::kNullMessageQuietMs)
      return StoredRead::held;
    why = PassedOver::Why::damaged;
    return StoredRead::passed;
  }
  return StoredRead::read;
}

}  // namespace

AreaScan collect_msg_messages(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& dir,
                              uint16_t conference, uint32_t read_pointer, uint32_t high_msg) {
  AreaScan scan;
  // The pointer moves over what the packet holds, over numbers with no message and over what is
  // passed over for good; a message that is there but cannot be taken now (locked, or still being
  // written) holds it back, so that the next packet brings it.
  // The area's folder is looked up and read once: each of its folder names may be written in
  // another case than on disk (C:\\FIDONET\\AREA), and matching a name costs a walk of its folder.
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(dir));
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
  std::string bytes;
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
    if ((i + 1) % 50 == 0) host::host_puts(d.host, ".");
    const char* name = listing.name(i);
    if (!name) continue;  // no message of that number
    PassedOver::Why why = PassedOver::Why::damaged;
    switch (read_stored(d, listing, name, busy_file, bytes, why)) {
      case StoredRead::gone:
        break;
      case StoredRead::held:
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
  entry.high_msg = echo::msg_area_high_mark(d, entry.path);
  uint32_t pointer = echo::widen_read_pointer(read_pointer, entry.high_msg);
  if (pointer > entry.high_msg) pointer = 0;  // from before the numbers went back
  return collect_msg_messages(d, out, reader, entry.path, conference, pointer, entry.high_msg);
}

}  // namespace qwk
