#include "echo/msg_dir.h"

#include <cctype>
#include <system_error>

namespace echo {
namespace {

// The number a name "N.msg" (any case, no leading zero) gives; 0 for any other name.
uint32_t message_number(const std::string& lower_name) {
  constexpr std::string_view kExtension = ".msg";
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
  listing.dir_ = dir;
  if (dir.empty()) return listing;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const uint32_t number = message_number(lower);
    if (number == 0) continue;
    auto [at, added] = listing.names_.emplace(number, name);
    if (added) continue;
    std::string& kept = at->second;
    if (kept != lower && (name == lower || name < kept)) kept = name;
  }
  if (ec) {
    listing.names_.clear();
    return listing;
  }
  listing.listed_ = true;
  return listing;
}

std::filesystem::path MsgDirectory::file(uint32_t number) const {
  auto it = names_.find(number);
  return it == names_.end() ? std::filesystem::path() : dir_ / it->second;
}

}  // namespace echo
