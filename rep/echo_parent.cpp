/*
 * Finds the message a reply answers and hands back its MSGID with the link value for the reply's
 * header. The area's kind picks the reader: one opens the numbered .msg file itself, the other
 * goes through the squish kit. Either way a message without a MSGID gives nothing, and echo_post
 * then posts the reply without a REPLY line of its own and with link 0.
 */
#include "rep/echo_parent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "echo/areas_bbs.h"
#include "echo/fido_msg_header.h"
#include "squish/kit.h"
#include "rep/msgid.h"
#include "run/door.h"

namespace rep {
namespace {

// A parent's control lines are at the start of its text; this much of it is looked through.
constexpr size_t kControlSearch = 16 * 1024;

std::optional<EchoParent> msg_parent(host::DoorIo d, const echo::AreaEntry& area, uint32_t number) {
  if (number < 2) return std::nullopt;  // 1.msg is the tosser's mark
  const auto path = d.fs.resolve(area.path + "\\" + std::to_string(number) + ".msg");
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a FIFO of that name, and O_NOFOLLOW refuses a
  // symbolic link; the fstat below then lets only a regular file be read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(echo::FidoMsgHeader::kSize + kControlSearch);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  // Covers a file that was not regular or could not be read (still empty) as well as one with no
  // text, and keeps remove_prefix within the view.
  if (bytes.size() <= echo::FidoMsgHeader::kSize) return std::nullopt;
  std::string_view text(bytes);
  text.remove_prefix(echo::FidoMsgHeader::kSize);
  text = text.substr(0, text.find('\0'));
  std::optional<std::string> msgid = find_msgid(text, false);
  if (!msgid) return std::nullopt;
  return EchoParent{*msgid, number <= 0xFFFF ? number : 0};
}

std::optional<EchoParent> squish_parent(squish::Kit& kit, const echo::AreaEntry& area, uint32_t number) {
  squish::KitArea* base = squish::open_area(kit, area.squish_base(), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (!base) return std::nullopt;
  std::optional<EchoParent> parent;
  // A number past the area's highest message opens nothing, yet the path still runs down to
  // close_area.
  squish::KitMessage* m = number <= squish::area_high_message(base) ? squish::open_message(base, squish::kMessageRead, number)
                                                                 : nullptr;
  if (m) {
    std::string control(squish::message_control_length(m) + 1, '\0');
    squish::read_message(m, nullptr, 0, 0, nullptr, uint32_t(control.size()), control.data());
    std::optional<std::string> msgid = find_msgid(control, true);
    // The control data comes first; only without a MSGID there is the start of the body searched,
    // and a failed read leaves that text empty.
    if (!msgid) {
      std::string text(std::min<size_t>(squish::message_text_length(m), kControlSearch), '\0');
      const int32_t n = squish::read_message(m, nullptr, 0, uint32_t(text.size()), text.data(), 0, nullptr);
      text.resize(n > 0 ? size_t(n) : 0);
      msgid = find_msgid(text, false);
    }
    const uint32_t uid = squish::number_to_uid(base, number);
    // A uid of 0 gives no parent, even when the MSGID was found.
    if (msgid && uid != 0) parent = EchoParent{*msgid, uid};
    squish::close_message(m);
  }
  squish::close_area(base);
  return parent;
}

}  // namespace

std::optional<EchoParent> find_echo_parent(run::Door& d, const echo::AreaEntry& area, uint32_t reference) {
  if (reference == 0 || area.path.empty()) return std::nullopt;
  return area.squish() ? squish_parent(d.kit, area, reference) : msg_parent(d, area, reference);
}

}  // namespace rep
