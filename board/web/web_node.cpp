#include "board/web/web_node.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wire/door_count.h"

namespace board::web {
namespace {

constexpr size_t kScreenKept = 256 * 1024;  // what a door run may show the web caller
constexpr int kMostAnswers = 64;             // a door that keeps asking is hung up on

}  // namespace

WebNode::WebNode(uint16_t node, std::string caller, DoorScript script, std::filesystem::path upload)
    : node_(node), caller_(std::move(caller)), script_(std::move(script)), upload_(std::move(upload)) {}

WebNode::~WebNode() {
  if (packet_fd_ >= 0) close(packet_fd_);
}

void WebNode::write(std::string_view bytes) {
  if (screen_.size() >= kScreenKept) return;
  screen_.append(bytes.substr(0, kScreenKept - screen_.size()));
}

CallerPort::HandOver WebNode::hand_over(const ProgramPlan& plan) {
  if (plan.kind == ProgramPlan::Kind::receive) {
    if (script_.errand != Errand::upload || upload_.empty()) return HandOver::failed;
    std::error_code ec;
    std::filesystem::copy_file(upload_, plan.file, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? HandOver::failed : HandOver::done;
  }
  if (script_.errand != Errand::download || packet_fd_ >= 0) return HandOver::failed;
  int fd = open(plan.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st{};
  if (fd < 0) return HandOver::failed;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return HandOver::failed;
  }
  packet_fd_ = fd;
  packet_size_ = uint64_t(st.st_size);
  // The packet's real name: the board's ID in capitals, as readers expect it (ID.QWK).
  packet_name_ = plan.file.filename().string();
  for (char& c : packet_name_) c = char(std::toupper(static_cast<unsigned char>(c)));
  return HandOver::pending;
}

int WebNode::packet_copy() const { return packet_fd_ >= 0 ? fcntl(packet_fd_, F_DUPFD_CLOEXEC, 0) : -1; }

void WebNode::packet_done() {
  if (packet_fd_ >= 0) close(packet_fd_);
  packet_fd_ = -1;
}

std::optional<std::string> WebNode::next_answer() {
  if (!connected_ || answered_at_ >= screen_.size()) return std::nullopt;
  auto answer = script_.answer(std::string_view(screen_).substr(answered_at_));
  if (!answer) return std::nullopt;
  if (shown_from_ == std::string::npos && script_.errand_taken) shown_from_ = screen_.size();
  answered_at_ = screen_.size();
  if (++answers_ > kMostAnswers) {
    connected_ = false;
    return std::nullopt;
  }
  return *answer + "\r";
}

std::string WebNode::shown() const {
  std::string_view raw(screen_);
  if (shown_from_ != std::string::npos) raw.remove_prefix(shown_from_);
  // The menu the script left with is no news to the caller (the text menu, or the ANSI one).
  for (std::string_view menu : {"[S]et High pointers", "\x1b[0;40m\x1b[2J"}) {
    size_t at = raw.rfind(menu);
    if (at != std::string_view::npos) raw = raw.substr(0, at);
  }
  std::string text = plain_text(raw);
  // The echo of the menu choice the script typed.
  if (shown_from_ != std::string::npos) {
    size_t b = text.find_first_not_of('\n');
    if (b != std::string::npos && text.size() > b + 1 && text[b + 1] == '\n' && (text[b] == 'D' || text[b] == 'U'))
      text.erase(0, b + 2);
  }
  size_t b = text.find_first_not_of("\n "), e = text.find_last_not_of("\n ");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1) + "\n";
}

std::string WebNode::counts() const {
  const std::string text = plain_text(screen_);
  size_t at = text.find(wire::kCountHeading);
  if (at == std::string::npos) return {};
  at = text.find('\n', at);
  std::string out;
  // The count's lines are indented, and so are those of what the limits cut, after their own
  // heading; the door's farewell is not.
  for (size_t end; at != std::string::npos && at + 1 < text.size(); at = end) {
    end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (line.rfind("  ", 0) != 0 && line.rfind("Your packet limits", 0) != 0) break;
    out += line + "\n";
  }
  return out;
}

}  // namespace board::web
