#include "echo/hwm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <vector>

#include "echo/area_kind.h"
#include "echo/fido_msg_header.h"
#include "echo/msg_dir.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "echo/open_shared.h"
#include "host/door_io.h"
#include "util/le.h"

namespace echo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerText =
    "NOECHO\r\n\r\nIgnore this message!\r\rIt is only used by the Varnel Mail System.\r\r";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

using echo::FidoMsgHeader;
using Header = echo::FidoMsgBytes;

// Fills the fields that every store renews; the rest of an existing header stays byte for byte.
void renew(Header& h, uint32_t mark, const std::tm& now) {
  util::put_text(h.data() + FidoMsgHeader::kDateTimeAt, FidoMsgHeader::kDateWidth, hwm_date_text(now));
  for (size_t at : {FidoMsgHeader::kDestZoneAt, FidoMsgHeader::kOrigZoneAt, FidoMsgHeader::kDestPointAt,
                    FidoMsgHeader::kOrigPointAt})
    util::put16(h.data() + at, 0);
  util::put16(h.data() + FidoMsgHeader::kReplyToAt, echo::narrow_read_pointer(mark));
}

Header fresh_header() {
  FidoMsgHeader h;
  h.from = "ZelvicFido";
  h.to = "ZelvicFido";
  h.subject = "ZelvicFF High Water Mark Stored Here";
  h.dest_node = h.orig_node = h.orig_net = h.dest_net = 0xFFFF;
  h.attribute = 0x0009;  // private and sent
  return echo::fido_header_bytes(h);
}

bool write_all(std::FILE* f, const void* data, size_t size, size_t& written) {
  written = std::fwrite(data, 1, size, f);
  return written == size;
}

// Closes a marker file after writing; a close that fails is a write that failed.
bool close_written(host::DoorIo d, SharedFile f, const std::string& name, size_t written) {
  if (std::fclose(f.release()) == 0) return true;
  host::host_printf(d.host, "Error writing %s (%u)\r\n", name.c_str(), unsigned(written));
  return false;
}

struct Listed {
  bool regular = false;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
};

// The file `name` of the directory open as `dir_fd`, without following a link.
Listed look(int dir_fd, const char* name) {
  struct stat st;
  Listed l;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return l;
  l.regular = true;
  l.size = uint64_t(st.st_size);
  l.mtime_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return l;
}

// The looks at the files named, in their order.  They are the scan's cost, a system call each:
// a large directory shares them among a few threads.
std::vector<Listed> look_all(int dir_fd, const std::vector<const std::string*>& names) {
  constexpr size_t kHelpers = 2;
  constexpr size_t kShared = 256;  // fewer are looked at by one thread
  std::vector<Listed> looks(names.size());
  auto look_range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) looks[i] = look(dir_fd, names[i]->c_str());
  };
  std::vector<std::thread> helpers;
  size_t mine = names.size();  // this thread's share starts here
  if (names.size() >= kShared) {
    const size_t part = names.size() / (kHelpers + 1);
    try {
      for (size_t h = 0; h < kHelpers; ++h) {
        helpers.emplace_back(look_range, h * part, (h + 1) * part);
        mine = (h + 1) * part;
      }
    } catch (const std::system_error&) {
      // No more threads to be had: this one looks at the rest.
    }
  }
  if (helpers.empty()) mine = 0;
  look_range(mine, names.size());
  for (std::thread& t : helpers) t.join();
  return looks;
}

bool is_null_message(uint32_t number, uint64_t size) {
  return number == 1 ? size < FidoMsgHeader::kSize : size <= FidoMsgHeader::kSize + 1;
}

// The number that a name's leading digits give; 0 for a name that does not begin with a digit.
uint32_t leading_number(std::string_view name) {
  uint64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    n = std::min<uint64_t>(n * 10 + uint64_t(c - '0'), UINT32_MAX);
  }
  return uint32_t(n);
}

bool has_msg_extension(std::string_view name) {
  return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".msg";
}

}  // namespace

std::string hwm_date_text(const std::tm& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3.3s %2d %3.3s %02d %02d:%02d", kDays[(t.tm_wday % 7 + 7) % 7], t.tm_mday,
                kMonths[(t.tm_mon % 12 + 12) % 12], ((t.tm_year + 1900) % 100 + 100) % 100, t.tm_hour, t.tm_min);
  return buf;
}

std::string hwm_file_name(std::string_view area_path, HwmMark which) {
  if (is_squish_area(area_path)) {
    std::string_view base = area_path.substr(1);
    if (which == HwmMark::tosser || base.empty() || is_separator(base.back())) return {};
    size_t cut = base.find_last_of("\\/:");
    size_t name_at = cut == std::string_view::npos ? 0 : cut + 1;
    return std::string(base.substr(0, name_at)) + lower(base.substr(name_at)) + ".zel";
  }
  if (area_path.empty()) return {};
  std::string name(area_path);
  if (!is_separator(name.back())) name += '\\';
  name += which == HwmMark::tosser ? "1.msg" : "zelvic.msg";
  return name;
}

std::optional<uint16_t> hwm_read(host::DoorIo d, std::string_view area_path, HwmMark which) {
  std::string name = hwm_file_name(area_path, which);
  if (name.empty()) return std::nullopt;
  // A missing marker file is no fault: the tosser writes its mark only when it scans out, and
  // the door's is made by its first store.
  SharedFile f = open_shared(d, name, kOpenRead | kOpenPlainFile, kDenyWrite);
  if (!f) {
    if (errno == kNotPlainFile) host::host_printf(d.host, "%s is not a plain file and was left alone.\r\n", name.c_str());
    return std::nullopt;
  }
  Header h{};
  size_t got = std::fread(h.data(), 1, h.size(), f.get());
  if (got < h.size()) {
    host::host_printf(d.host, "Error corrupt %s file (%u)\r\n", name.c_str(), unsigned(got));
    return std::nullopt;
  }
  return echo::fido_header_parse(h.data()).reply_to;
}

bool hwm_store(host::DoorIo d, std::string_view area_path, uint32_t mark) {
  std::string name = hwm_file_name(area_path, HwmMark::door);
  if (name.empty()) return false;
  std::tm now = d.host.clock().local_time();
  Header h{};
  size_t written = 0;

  SharedFile f = open_shared(d, name, kOpenReadWrite | kOpenPlainFile, kDenyAll);
  if (f) {
    size_t got = std::fread(h.data(), 1, h.size(), f.get());
    if (got < h.size()) host::host_printf(d.host, "Error reading %s - %u\r\n", name.c_str(), unsigned(got));
    renew(h, mark, now);
    bool ok = std::fseek(f.get(), 0, SEEK_SET) == 0 && write_all(f.get(), h.data(), h.size(), written) &&
              std::fflush(f.get()) == 0;
    if (!ok) {
      host::host_printf(d.host, "Error writing %s (%u)\r\n", name.c_str(), unsigned(written));
      return false;
    }
    // The header alone stays: whatever text followed it is dropped.
    if (::ftruncate(fileno(f.get()), off_t(FidoMsgHeader::kSize)) != 0) {
      host::host_printf(d.host, "Error writing %s (%u)\r\n", name.c_str(), unsigned(written));
      return false;
    }
    return close_written(d, std::move(f), name, written);
  }
  if (errno != ENOENT) {
    host::host_printf(d.host, "Error #2 open %s\r\n", name.c_str());
    return false;
  }

  f = open_shared(d, name, kOpenWriteNew | kOpenPlainFile, kDenyAll);
  if (!f) {
    host::host_printf(d.host, "Could not store High Water Mark for area '%s'\r\n", name.c_str());
    return false;
  }
  h = fresh_header();
  renew(h, mark, now);
  size_t text_written = 0;
  bool ok = write_all(f.get(), h.data(), h.size(), written) &&
            write_all(f.get(), kMarkerText.data(), kMarkerText.size(), text_written) && std::fflush(f.get()) == 0;
  if (!ok) {
    host::host_printf(d.host, "Error writing %s (%u)\r\n", name.c_str(), unsigned(written + text_written));
    return false;
  }
  return close_written(d, std::move(f), name, written + text_written);
}

uint32_t msg_scan_highest(host::DoorIo d, std::string_view area_path) { return msg_scan_dir(d, area_path).highest; }

MsgDirScan msg_scan_dir(host::DoorIo d, std::string_view area_path, const MsgDirectory* listed) {
  int64_t now_ms = d.host.clock().now_ms();
  // The directory is opened once and its files looked at by name within it.
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(nullptr, ::closedir);
  int dir_fd = -1;
  if (listed && listed->listed()) {
    names = listed->entries();
    dir_fd = listed->dir_fd();
  } else if (const fs::path dir = d.fs.resolve(area_path); !dir.empty()) {
    int fd;
    do {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      listing.reset(::fdopendir(fd));
      if (!listing) ::close(fd);
    }
  }
  if (listing) {
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(listing.get());
      if (!entry) break;  // at the end, or a failing read: what was listed counts
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    dir_fd = ::dirfd(listing.get());
  }
  if (dir_fd < 0) return {};
  std::sort(names.begin(), names.end());

  std::vector<const std::string*> numbered;
  for (const std::string& name : names)
    if (has_msg_extension(name) && leading_number(name) != 0) numbered.push_back(&name);
  const std::vector<Listed> looks = look_all(dir_fd, numbered);

  MsgDirScan scan;
  for (size_t i = 0; i < numbered.size(); ++i) {
    const std::string& name = *numbered[i];
    const uint32_t number = leading_number(name);
    const Listed& l = looks[i];
    if (!l.regular) continue;
    if (is_null_message(number, l.size)) {
      // Only one that nobody has touched for a while: a tosser or another node creates a message
      // empty and fills it a moment later, without a lock.
      if (now_ms - l.mtime_ms < kNullMessageQuietMs) continue;
      host::host_printf(d.host, "Deleting NULL message %s\r\n", name.c_str());
      Listed again = look(dir_fd, name.c_str());
      if (again.regular && again.size == l.size && again.mtime_ms == l.mtime_ms) ::unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    scan.highest = std::max(scan.highest, number);
    // 1.msg is the tosser's mark, rewritten at each of its scans: no message came with it.
    if (number != 1) scan.newest_ms = std::max(scan.newest_ms, l.mtime_ms);
  }
  return scan;
}

uint32_t MsgAreaNumbers::end() const {
  uint32_t end = highest_file;
  if (door_mark && !door_stale) end = std::max(end, *door_mark);
  if (tosser_mark && !tosser_stale) end = std::max(end, *tosser_mark);
  return end;
}

uint32_t MsgAreaNumbers::post_floor() const {
  uint32_t floor = highest_file;
  if (door_mark && !door_stale) floor = std::max(floor, *door_mark);
  if (tosser_mark) floor = std::max(floor, *tosser_mark);
  return floor;
}

MsgAreaNumbers msg_area_numbers(host::DoorIo d, std::string_view area_path, const MsgDirectory* listing) {
  MsgAreaNumbers n;
  const MsgDirScan dir = msg_scan_dir(d, area_path, listing);
  n.highest_file = dir.highest;
  auto take = [&](HwmMark which, std::optional<uint32_t>& mark, bool& stale) {
    const std::optional<uint16_t> stored = hwm_read(d, area_path, which);
    if (!stored) return;
    mark = echo::widen_read_pointer(*stored, dir.highest);
    if (*mark <= dir.highest || dir.newest_ms == 0) return;
    // Written after the mark was: the numbers went back under it.
    struct stat st;
    const fs::path file = d.fs.resolve(hwm_file_name(area_path, which));
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
    const int64_t mark_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    stale = dir.newest_ms > mark_ms;
  };
  take(HwmMark::door, n.door_mark, n.door_stale);
  take(HwmMark::tosser, n.tosser_mark, n.tosser_stale);
  return n;
}

uint32_t msg_area_high_mark(host::DoorIo d, std::string_view path, const MsgDirectory* listing) {
  // The tosser moves its mark only when it scans out, so messages it tossed since lie above it;
  // the directory itself says how far the area goes.
  const MsgAreaNumbers numbers = msg_area_numbers(d, path, listing);
  uint32_t mark = numbers.end();
  if (mark == 0) mark = 1;  // nothing yet: 1.msg is the tosser's and never a message
  if (!numbers.door_mark || *numbers.door_mark != mark || numbers.door_stale) hwm_store(d, path, mark);
  return mark;
}

}  // namespace echo
