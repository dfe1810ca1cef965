#include "rep/todoor_ext.h"

#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>

#include "rep/subscribe.h"
#include "run/door.h"
#include "util/text_file.h"

namespace rep {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLineLimit = 256;

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

std::vector<AreaChange> todoor_parse(std::string_view text) {
  std::vector<AreaChange> changes;
  util::TextReader reader{std::string(text)};
  std::string line;
  while (reader.read_line(line, kLineLimit)) {
    const std::vector<std::string_view> w = words(line);
    // The size test comes first because a view has no NUL of its own: strncasecmp then reads
    // exactly the word's four bytes.
    if (w.size() != 3 || w[0].size() != 4 || strncasecmp(w[0].data(), "AREA", 4) != 0) continue;
    const std::string number(w[1]);
    char* end = nullptr;
    const unsigned long n = std::strtoul(number.c_str(), &end, 10);
    // strtoul accepts a minus sign and stops at a stray letter, so "-1" and "70x" are passed over
    // here, as is 70000, which uint16_t cannot hold.
    if (number.empty() || *end != '\0' || number[0] == '-' || n > 0xFFFF) continue;
    if (w[2] == "a" || w[2] == "p" || w[2] == "g") changes.push_back({uint16_t(n), true});
    else if (w[2] == "D") changes.push_back({uint16_t(n), false});
  }
  return changes;
}

void todoor_apply(run::Door& d) {
  std::error_code ec;
  fs::path found;
  for (fs::directory_iterator it(d.fs.resolve("mail"), ec), end; !ec && it != end; it.increment(ec)) {
    if (strcasecmp(it->path().filename().c_str(), "todoor.ext") != 0) continue;
    struct stat st;
    // lstat does not follow links, so a link under this name is not read; the first match ends the
    // search either way.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = it->path();
    break;
  }
  if (found.empty()) return;
  auto reader = util::TextReader::open(found);
  if (!reader) return;
  std::string text, line;
  while (reader->read_line(line, kLineLimit)) text += line + "\n";
  for (const AreaChange& c : todoor_parse(text)) subscribe_conference(d, c.conference, c.add);
}

}  // namespace rep
