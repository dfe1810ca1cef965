/*
 * Reads the door's small text files line by line, each value cut to the width of its field.
 * read_networks() fills the network table from a count and pairs of description and path lines,
 * read_identity() takes its values by line position, and echo_net_member() searches a list of
 * names. A file that cannot be opened does not end the door; too many networks do.
 */
#include "door/identity.h"

#include <cctype>
#include <climits>
#include <strings.h>

#include "run/door.h"
#include "host/console.h"
#include "qwk/packing.h"
#include "run/pack_list.h"
#include "util/text_file.h"

namespace door {
namespace {

// A decimal number from the start of a line, as the C library reads it: leading blanks and a
// sign allowed, 0 without digits; kept within the range of an int.
int leading_number(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  long long value = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    value = value * 10 + (line[i++] - '0');
    // Capping after every digit keeps the next multiplication by ten well inside a long long,
    // however many digits follow.
    if (value > INT_MAX) value = INT_MAX;
  }
  return int(negative ? -value : value);
}

void split_at_comma(const std::string& line, std::string& first, size_t first_width, std::string& rest,
                    size_t rest_width) {
  std::string text = util::fit(line, line.size());
  size_t comma = text.find(',');
  // Without a comma both results keep what they held. Only the first comma divides:
  // "Ann,Sysop,Host" gives "Ann" and "Sysop,Host".
  if (comma == std::string::npos) return;
  first = util::fit(text.substr(0, comma), first_width);
  rest = util::fit(text.substr(comma + 1), rest_width);
}

}  // namespace

void read_networks(Door& d) {
  std::string file = d.network_dir + "qwk.cfg";
  auto reader = util::TextReader::open(d.fs.resolve(file));
  if (!reader) {
    host::host_printf(d.host, "Cannot open %s\r", file.c_str());
    return;
  }
  std::string line;
  // A missing first line or one without digits counts as 0. A negative count passes the limit
  // check, but the loop below then never runs.
  int n = reader->read_line(line, 78) ? leading_number(util::fit(line, 78)) : 0;
  if (n > kMaxNetworks) {
    host::host_printf(d.host, "To many networks (%d), max is %d.\r", n, kMaxNetworks);
    run::pack_list_clear(d);
    host::host_end(wire::door_exit::cannot_run);
  }
  NetworkTable& t = d.networks;
  t.count = 0;
  for (int i = 0; i < n; ++i) {
    std::string description, path;
    if (!reader->read_line(description, 78)) {
      host::host_printf(d.host, "Missing entries in %s\r", file.c_str());
      break;
    }
    description = util::fit(description, 79);
    // The slot is the one at count, which goes up only after a good path; an entry without one is
    // overwritten by the next.
    NetworkEntry& slot = t.slots[size_t(t.count)];
    if (description.empty()) host::host_printf(d.host, "%s: Invalid Description entry\r", file.c_str());
    else slot.net_description = description;
    if (!reader->read_line(path, 78)) {
      host::host_printf(d.host, "Missing entries in %s\r", file.c_str());
      break;
    }
    path = util::fit(path, 59);
    if (path.empty()) {
      host::host_printf(d.host, "%s: Invalid Path entry\r", file.c_str());
      continue;
    }
    // The field holds 59 characters: a path that fills it gives up its last one for the backslash.
    if (path.back() != '\\') {
      if (path.size() == 59) path.resize(58);
      path += '\\';
    }
    slot.net_path = path;
    ++t.count;
  }
}

bool read_identity(Door& d) {
  auto reader = util::TextReader::open(d.fs.resolve("control.dat"));
  if (!reader) return false;
  SystemIdentity& id = d.identity;
  // Cleared first, so that a short file leaves defaults and not values from an earlier read. The
  // result is true even then.
  id = SystemIdentity{};
  std::string line;
  if (reader->read_line(line, 78)) id.bbs_name = util::fit(line, 78);
  if (reader->read_line(line, 78)) id.city = util::fit(line, 78);
  if (reader->read_line(line, 18)) id.telephone = util::fit(line, 18);
  if (reader->read_line(line, 78)) split_at_comma(line, id.sysop_name, 31, id.sysop_title, 19);
  if (reader->read_line(line, 78)) split_at_comma(line, id.serial, 5, id.bbs_id, 8);
  return true;
}

bool echo_net_member(Door& d, const std::string& name) {
  auto reader = util::TextReader::open(d.fs.resolve("echo.net"));
  if (!reader) return false;
  std::string line;
  while (reader->read_line(line, 79)) {
    line = util::fit(line, 79);
    // The whole line must match, without regard to case; empty lines are passed over, so an empty
    // name is never a member.
    if (!line.empty() && strcasecmp(line.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace door
