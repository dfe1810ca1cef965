#include "echo/mailer_config.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "util/dos_path.h"
#include "util/text_file.h"

namespace echo {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A number at `p` as the C library reads one: an optional sign and decimal digits.  Answers
// false (and leaves `p`) when no digit follows; the value is kept within an int and stored in 16
// bits as the record holds it.
bool read_number(const std::string& s, size_t& p, int16_t& out) {
  size_t i = p;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !digit(s[i])) return false;
  long long v = 0;
  while (i < s.size() && digit(s[i])) {
    v = v * 10 + (s[i++] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  out = int16_t(negative ? -v : v);
  p = i;
  return true;
}

// The decimal number at the start of a value: leading spaces and tabs skipped, 0 without digits.
int16_t value_number(const std::string& s) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  int16_t v = 0;
  read_number(s, p, v);
  return v;
}

bool at(const std::string& s, size_t p, char c) { return p < s.size() && s[p] == c; }

// Appends the addresses of a NODE or AKA value.  An address written net/node takes the zone of
// address 0, which this read has set by then, or zone 1 when it is address 0 itself.
void read_addresses(MailerConfig& m, const std::string& value) {
  size_t p = 0;
  while (true) {
    while (p < value.size() && !digit(value[p])) ++p;
    if (p >= value.size()) return;
    const size_t word = p;
    int16_t a = 0, b = 0, c = 0, e = 0;
    size_t q = p;
    read_number(value, q, a);
    int16_t zone = 1, net = m.nets[0], node = a, point = 0;
    size_t r = q + 1;
    if (at(value, q, ':') && read_number(value, r, b) && at(value, r, '/')) {
      size_t t = r + 1;
      if (read_number(value, t, c)) {
        zone = a, net = b, node = c;
        size_t u = t + 1;
        if (at(value, t, '.') && read_number(value, u, e)) point = e;
      }
    } else if (at(value, q, '/')) {
      r = q + 1;
      if (read_number(value, r, b)) {
        zone = m.address_count == 0 ? 1 : m.zones[0];
        net = a, node = b;
      }
    }
    if (m.address_count < kMaxAddresses) {
      size_t slot = size_t(m.address_count++);
      m.zones[slot] = zone, m.nets[slot] = net, m.nodes[slot] = node, m.points[slot] = point;
    }
    p = word;
    while (p < value.size() && !blank(value[p])) ++p;
    while (p < value.size() && blank(value[p])) ++p;
  }
}

}  // namespace

int16_t read_mailer_config(const util::DosFs& fs, const std::string& network_dir, MailerConfig& m) {
  std::string file;
  if (const char* dir = std::getenv("ZELVECHO")) {
    file = dir;
    if (!file.empty() && file.back() == '\\') file.pop_back();
    file += "\\CONFIG.DOG";
  } else {
    file = network_dir + "CONFIG.DOG";
  }
  auto path = fs.resolve(file);
  if (path.empty()) return -1;
  auto reader = util::TextReader::open(path);
  if (!reader) return -1;

  m.address_count = 0;
  bool configured = false;
  std::string line;
  while (reader->read_line(line, 254)) {
    line = util::fit(line, 254);
    if (line.empty() || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
    size_t p = 0;
    while (p < line.size() && blank(line[p])) ++p;
    size_t end = p;
    while (end < line.size() && !blank(line[end])) ++end;
    std::string keyword = line.substr(p, end - p);
    for (char& c : keyword)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string value = line.substr(end);
    if (keyword == "NET") {
      m.nets[0] = value_number(value);
    } else if (keyword == "NODE" || keyword == "AKA") {
      read_addresses(m, value);
    } else if (keyword != "MAIL" && keyword != "FILES" && keyword != "NODELIST") {
      continue;
    }
    configured = true;
  }
  return configured ? 0 : -1;
}

}  // namespace echo
