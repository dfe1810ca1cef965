/*
 * Reads a message directory in one pass and answers number lookups from memory afterwards. The
 * read keeps every name and maps each number that message_number accepts to one spelling; the
 * lookups then use only that map. The result is a snapshot, so files created or removed later do
 * not show in it.
 */
#include "echo/msg_dir.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace echo {
namespace {

// The number a name "N.msg" (any case, no leading zero) gives; 0 for any other name.
uint32_t message_number(const std::string& lower_name) {
  constexpr std::string_view kExtension = ".msg";
  // At most 10 digits pass, which keeps the 64-bit sum below from overflowing; 4294967296.msg gets
  // through here and is turned down by the range check at the end.
  if (lower_name.size() <= kExtension.size() || lower_name.size() > 10 + kExtension.size()) return 0;
  const size_t digits = lower_name.size() - kExtension.size();
  if (lower_name.compare(digits, kExtension.size(), kExtension) != 0 || lower_name[0] == '0') return 0;
  uint64_t n = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (lower_name[i] < '0' || lower_name[i] > '9') return 0;
    n = n * 10 + uint64_t(lower_name[i] - '0');
  }
  return n > UINT32_MAX ? 0 : uint32_t(n);
}

}  // namespace

MsgDirectory MsgDirectory::read(const std::filesystem::path& dir) {
  MsgDirectory listing;
  listing.path_ = dir;
  if (dir.empty()) return listing;
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return listing;
  listing.dir_.reset(::fdopendir(fd));
  // The stream owns the descriptor only once fdopendir succeeds, so on failure it must be closed
  // by hand.
  if (!listing.dir_) {
    ::close(fd);
    return listing;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it is cleared before each call.
    errno = 0;
    const struct dirent* entry = ::readdir(listing.dir_.get());
    if (!entry) {
      if (errno != 0) {  // a failing read lists nothing
        listing.names_.clear();
        listing.entries_.clear();
        listing.dir_.reset();
        return listing;
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries_.push_back(name);
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const uint32_t number = message_number(lower);
    if (number == 0) continue;
    auto [at, added] = listing.names_.emplace(number, name);
    if (added) continue;
    std::string& kept = at->second;
    // With 5.Msg kept, 5.MSG replaces it as the lesser name, then 5.msg replaces that and stays,
    // whatever order readdir gives.
    if (kept != lower && (name == lower || name < kept)) kept = name;
  }
  listing.listed_ = true;
  return listing;
}

std::filesystem::path MsgDirectory::file(uint32_t number) const {
  const char* found = name(number);
  return found ? path_ / found : std::filesystem::path();
}

const char* MsgDirectory::name(uint32_t number) const {
  auto it = names_.find(number);
  return it == names_.end() ? nullptr : it->second.c_str();
}

std::vector<uint32_t> MsgDirectory::numbers_above(uint32_t floor) const {
  std::vector<uint32_t> out;
  for (const auto& [number, name] : names_)
    if (number > floor) out.push_back(number);
  return out;
}

}  // namespace echo
