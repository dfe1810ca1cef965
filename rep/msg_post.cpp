#include "rep/msg_post.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "echo/areas_bbs.h"
#include "echo/fido_msg_header.h"
#include "host/console.h"
#include "rep/echo_text.h"
#include "echo/hwm.h"
#include "echo/open_shared.h"
#include "rep/pending_post.h"
#include "echo/tosser_lock.h"
#include "run/door.h"

namespace rep {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLowestNumber = 2;  // 1.msg is the tosser's mark
// Numbers go on past 65,535 (the marks' 16-bit fields are widened against the area's files), up
// to what a packet's header numbers (seven places).
constexpr uint32_t kHighestNumber = 9999999;
constexpr const char* kTempPrefix = "zelvic-";
constexpr const char* kTempSuffix = ".tmp";

void show_scan_notice(host::DoorIo d, bool& scan_notice) {
  if (!scan_notice) return;
  host::host_puts(d.host, "\rSCANNING on message base. Hold.\r");
  scan_notice = false;
}

std::string message_name(const std::string& area_path, uint32_t number) {
  return area_path + "\\" + std::to_string(number) + ".msg";
}

bool is_temp_name(const std::string& name) {
  return name.size() > 11 && name.compare(0, 7, kTempPrefix) == 0 &&
         name.compare(name.size() - 4, 4, kTempSuffix) == 0;
}

// A post that never ended leaves its temporary file; once no writer holds it and it has been
// quiet for a while, it goes.  A half-written one never became a message; one that was linked
// already keeps its message under the number.
void remove_leftovers(host::DoorIo d, const fs::path& dir) {
  std::error_code ec;
  const int64_t now_ms = d.host.clock().now_ms();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t mtime_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (now_ms - mtime_ms < kLeftoverQuietMs) continue;
    echo::SharedFile held = echo::open_shared_once(it->path(), echo::kOpenReadWrite, echo::kDenyAll);
    if (held) ::unlink(it->path().c_str());
  }
}

fs::path temp_path(const fs::path& dir) {
  static std::atomic<unsigned> sequence{0};
  return dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++sequence) +
                kTempSuffix);
}

// Gives the finished file the name `target` unless that exists; errno EEXIST when it does.  A
// second name is made for it, or, on a file system without them, it is renamed without replacing.
bool place(const fs::path& temp, const fs::path& target) {
  if (::link(temp.c_str(), target.c_str()) == 0) return true;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
  return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool put(std::FILE* f, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, f) == size; }

}  // namespace

Dispatch msg_post(run::Door& d, const ReplyHeader& h, bool is_private, int a, bool& scan_notice,
                  const EchoReplyText& text, uint16_t reply_to, const ReplyDigest* reply) {
  echo::AreaEntry& area = d.areas.entries[size_t(a)];
  const std::tm now = d.host.clock().local_time();

  // The number: above both marks and every numbered file there is (a door's mark the area's
  // numbers went back under excepted, echo/hwm.h).
  const echo::MsgAreaNumbers numbers = echo::msg_area_numbers(d, area.path);
  const bool tosser_read = numbers.tosser_mark.has_value();
  if (numbers.highest_file > numbers.door_mark.value_or(0)) show_scan_notice(d, scan_notice);
  uint32_t number = std::max(numbers.post_floor() + 1, kLowestNumber);

  const fs::path dir = d.fs.resolve(area.path);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) {
    host::host_printf(d.host, "\r\nCould not open %s\r\n", message_name(area.path, number).c_str());
    return Dispatch::unposted;
  }
  if (number > kHighestNumber) {
    host::host_printf(d.host, "No message number is left in %s; the reply was not posted.\r", area.path.c_str());
    return Dispatch::unposted;
  }
  remove_leftovers(d, dir);

  echo::FidoMsgHeader header;
  header.from = echo_sender_name(d, h, area);
  header.to = h.to;
  header.subject = h.subject;
  header.date_time = echo::fido_date_field(now);
  const echo::FidoAddress address = d.mailer.address(0);
  header.orig_node = uint16_t(address.node);
  header.orig_net = uint16_t(address.net);
  header.reply_to = reply_to;
  header.attribute = uint16_t(echo::kFidoLocal | (is_private ? echo::kFidoPrivate : 0));

  // The whole message under a name of its own; nobody else opens it meanwhile.
  if (d.post_step) d.post_step(run::PostStep::started);
  const fs::path temp = temp_path(dir);
  echo::SharedFile out = echo::open_shared_once(temp, echo::kOpenWriteNew | echo::kOpenPlainFile, echo::kDenyAll);
  if (!out) {
    host::host_printf(d.host, "\r\nCould not open %s\r\n", message_name(area.path, number).c_str());
    return Dispatch::unposted;
  }
  const echo::FidoMsgBytes bytes = echo::fido_header_bytes(header);
  const std::string stored = msg_stored_text(text);
  bool written = put(out.get(), bytes.data(), bytes.size()) && put(out.get(), stored.data(), stored.size());
  // What identifies the message in the area, should this post be cut off (rep/pending_post.h).
  const std::array<uint8_t, 32> identity =
      msg_file_digest(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) + stored);
  written = written && std::fflush(out.get()) == 0 && ::fsync(fileno(out.get())) == 0;
  // Whole now: readers may open it as soon as it has its number.
  written = std::fclose(out.release()) == 0 && written;
  if (d.post_step) d.post_step(run::PostStep::written);

  // The tosser reads the directory once per run and creates what it tosses truncating: it stays
  // out while the reply gets its number, which is looked for again now that nobody moves it.
  // A tosser that started in the moment the door took its file has made the file its own (see
  // tosser_lock.h): the door waits for that run to end and numbers the reply again.
  echo::TosserLock tosser;
  for (int attempt = 1; written; ++attempt) {
    // A tosser that keeps taking the file from under the door is as busy as one that holds it.
    const bool taken = attempt <= echo::kSharedOpenAttempts && tosser.take(d, d.tosser_busy);
    if (!taken) {
      const int error = attempt > echo::kSharedOpenAttempts ? EEXIST : errno;
      ::unlink(temp.c_str());
      if (error == EEXIST)
        host::host_printf(d.host, "The mail tosser keeps %s busy; the reply was not posted.\r", area.path.c_str());
      else
        host::host_printf(d.host, "\r\nCould not open %s\r\n", d.tosser_busy.c_str());
      return Dispatch::unposted;
    }
    if (!tosser.held()) break;
    // (A missing 1.msg was reported once; the tosser's mark never lies above its messages.)
    const echo::MsgAreaNumbers now_numbers = echo::msg_area_numbers(d, area.path);
    const uint32_t mark = tosser_read ? now_numbers.tosser_mark.value_or(0) : 0;
    number = std::max({number, mark + 1, now_numbers.highest_file + 1});
    if (tosser.still_held()) break;
    tosser.release();  // the tosser's now: it stays
  }

  // Noted before it can be seen: a door killed from here on leaves a note that the next upload
  // settles against the area, so that a packet sent again posts it once.
  if (written && reply) {
    PendingPost note;
    note.reply = *reply;
    note.kind = PendingKind::msg;
    note.floor = number - 1;
    note.message = identity;
    note.area_path = area.path;
    if (!rep_note_pending(d, note)) {
      ::unlink(temp.c_str());
      return Dispatch::unposted;
    }
  }
  if (d.post_step) d.post_step(run::PostStep::noted);

  // Put under the first free number; a number someone took meanwhile is passed over.
  bool linked = false;
  int link_error = 0;
  for (; written && number <= kHighestNumber; ++number) {
    const fs::path target = dir / (std::to_string(number) + ".msg");
    if (place(temp, target)) {
      linked = true;
      break;
    }
    if (errno != EEXIST) {
      link_error = errno;
      break;
    }
    show_scan_notice(d, scan_notice);
  }
  if (linked && d.post_step) d.post_step(run::PostStep::linked);
  ::unlink(temp.c_str());
  if (!written) {
    host::host_printf(d.host, "Could not write %s; the reply was not posted.\r",
                      message_name(area.path, number).c_str());
    return Dispatch::unposted;
  }
  if (!linked) {
    if (link_error == 0)
      host::host_printf(d.host, "No message number is left in %s; the reply was not posted.\r", area.path.c_str());
    else
      host::host_printf(d.host, "\r\nCould not open %s\r\n", message_name(area.path, number).c_str());
    return Dispatch::unposted;
  }

  tosser.release();
  area.high_msg = number;
  echo::hwm_store(d, area.path, area.high_msg);
  host::host_printf(d.host, "New Msg %d\r", int(number));
  host::host_printf(d.host, "From: %s\r", header.from.c_str());
  return Dispatch::done;
}

}  // namespace rep
