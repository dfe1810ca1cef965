/*
 * Turns the words after the program's name into one DoorCommandLine. A word is tried against the
 * switches by whole name or by prefix, then offered to read_limit_switch; what is left is passed
 * over when it begins with "/" and otherwise becomes the directory. The words are taken from last
 * to first, so a later assignment in the loop comes from an earlier word and wins.
 */
#include "util/door_command_line.h"

#include <cstdlib>
#include <strings.h>

namespace util {

namespace {

// The number after a switch's '=' when the whole rest is one within `most`.
std::optional<unsigned long long> number_after(const std::string& arg, size_t at, unsigned long long most) {
  const char* start = arg.c_str() + at;
  char* end = nullptr;
  unsigned long long n = std::strtoull(start, &end, 10);
  // On overflow strtoull answers its largest value, which is above every `most` passed here, so a
  // number that is too long is refused as well.
  if (end == start || *end != '\0' || *start == '-' || n > most) return std::nullopt;
  return n;
}

bool named(const std::string& arg, const char* name) { return strcasecmp(arg.c_str(), name) == 0; }
bool prefixed(const std::string& arg, const char* name, size_t n) { return strncasecmp(arg.c_str(), name, n) == 0; }

}  // namespace

DoorCommandLine read_door_command_line(const std::vector<std::string>& args) {
  DoorCommandLine c;
  // From the last word to the first, so that the first of a switch given twice stays.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string& arg = *it;
    // Inserted at the front because the loop runs backwards.
    auto pass_over = [&] { c.passed_over.insert(c.passed_over.begin(), arg); };
    if (named(arg, "/zip")) {
      c.zip = true;
    } else if (named(arg, "/unz")) {
      c.unzip = true;
    } else if (named(arg, "/pk=1")) {
      c.pkunzip1 = true;
    } else if (named(arg, "/nodedir")) {
      c.own_folders = true;
    } else if (named(arg, kCountSwitch)) {
      c.count_only = true;
    } else if (prefixed(arg, "/unpack=", 8)) {
      if (auto mib = number_after(arg, 8, uint64_t(1) << 20); mib && *mib > 0) c.unpack_mib = *mib;
      else pass_over();
    } else if (named(arg, "/qwke=off") || named(arg, "/qwke=on")) {
      c.qwke = named(arg, "/qwke=on");
    } else if (prefixed(arg, "/addlast=", 9)) {
      if (auto n = number_after(arg, 9, 0xFFFF)) c.add_last = uint16_t(*n);
      else pass_over();
    } else if (prefixed(arg, "/posted=", 8)) {
      if (auto n = number_after(arg, 8, 3650)) c.posted_days = uint32_t(*n);
      else pass_over();
    } else if (prefixed(arg, "/echolimit=", 11)) {
      // The highest value taken is 4194303, so that the figure times 1024 still fits in 32 bits.
      if (auto kib = number_after(arg, 11, 0xFFFFFFFFu / 1024); kib && *kib > 0) c.echo_limit_kib = uint32_t(*kib);
      else pass_over();
    } else if (prefixed(arg, "/busy=", 6)) {
      c.busy = arg.substr(6);
    } else if (read_limit_switch(arg, c.limits)) {
    } else if (!arg.empty() && arg.front() == '/') {
      pass_over();
    } else {
      c.config_dir = arg;
    }
  }
  return c;
}

}  // namespace util
