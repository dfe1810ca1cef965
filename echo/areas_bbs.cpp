#include "echo/areas_bbs.h"

#include <cstring>
#include <strings.h>
#include <new>
#include <system_error>
#include <utility>

#include "squish/kit.h"
#include "echo/mailer_config.h"
#include "host/console.h"
#include "host/link.h"
#include "host/door_io.h"
#include "squish/kit.h"
#include "util/text_file.h"

namespace echo {
namespace {

constexpr size_t kLineWidth = 255;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The next word of `line` from `p` on (blanks before it skipped); empty at the end of the line.
std::string next_word(const std::string& line, size_t& p) {
  while (p < line.size() && blank(line[p])) ++p;
  size_t start = p;
  while (p < line.size() && !blank(line[p])) ++p;
  return line.substr(start, p - start);
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string origin_of(std::string line) {
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  size_t bang = line.rfind('!');
  if (bang != std::string::npos) {
    while (bang > 0 && blank(line[bang - 1])) --bang;
    line.resize(bang);
  }
  if (line.size() > kOriginWidth) line.resize(kOriginWidth);
  return line;
}

class AreasReader {
 public:
  AreasReader(host::DoorIo d, squish::Kit& kit, AreaTable& t) : d_(d), kit_(kit), t_(t) {}

  void line(const std::string& text) {
    if (text.empty()) return;
    if (text[0] == ';') return;
    if (text[0] == '-') {
      if (strncasecmp(text.c_str(), "-ZONEGATE=", 10) == 0 || strncasecmp(text.c_str(), "-PASSWORD", 9) == 0) return;
    }
    if (text[0] == '\r' || text[0] == '\x1a') return;
    size_t p = 0;
    std::string word = next_word(text, p);
    if (word.empty()) return;
    if (t_.area_count == -1) {
      t_.origin_text = origin_of(text);
      t_.area_count = 0;
      return;
    }
    if (word.back() == '\\') word.pop_back();
    word = upper(word);
    if (names_area(word)) {
      define_area(word, text, p, true);
    } else if (is_option(word) || !names_place(word)) {
      option(word);
    } else {
      // A place that cannot be opened now is an area all the same: left out, it would move every
      // later area to another conference number, and the passes that follow the table would
      // drop the callers' slots of it or post replies into the areas next to the right ones.
      define_area(word, text, p, false);
    }
  }

  void finish() {
    if (t_.area_count < 0) t_.area_count = 0;
    if (left_out_ > 0)
      host::host_printf(d_.host, "%d areas left out: an areas file holds at most %d areas.\r", left_out_, kMaxAreas);
  }

 private:
  bool full() const { return t_.area_count >= kMaxAreas; }

  bool names_area(const std::string& word) {
    if (word.empty()) return false;  // "\" alone: no directory, never the door's own
    if (is_squish_area(word)) {
      if (word.size() == 1) {
        host::host_printf(d_.host, "Squish areas.bbs incorrect, use '$<area_name>'.");
        return false;
      }
      // A full table takes no more areas, so no base is made for one that would be left out.
      if (full()) return true;
      squish::kit_start(kit_, 1);
      // One try of the lock, no wait: a base that is held stays an area all the same (below), so
      // waiting out a holder would only keep the caller waiting at every load of the areas, a
      // whole lock wait for each held base.
      const uint32_t wait_ms = std::exchange(kit_.lock_wait_ms, 0);
      squish::KitArea* area = squish::open_area(kit_, word.substr(1), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
      kit_.lock_wait_ms = wait_ms;
      if (area) {
        squish::close_area(area);
        return true;
      }
      // A base that the tosser or a caller on another node keeps locked through the whole wait
      // is there all the same (its lock is on its data file): it stays an area.  Left out, it
      // would move every later area to another conference number for this one load, and the
      // passes that follow the table would drop the caller's slot of it or post his replies
      // into the areas next to the ones he wrote in.
      // A base that is missing and cannot be made, or is damaged, is an area that cannot be used.
      return kit_.last_error == squish::KitError::busy;
    }
    std::error_code ec;
    auto dir = d_.fs.resolve(word);
    return !dir.empty() && std::filesystem::is_directory(dir, ec);
  }

  // Whether the word is written as a place (a Squish base, or a path with a drive or a folder),
  // rather than a word the file got wrong.
  static bool names_place(const std::string& word) {
    return word.size() > 1 && (is_squish_area(word) || word.find_first_of("\\/:") != std::string::npos);
  }

  static bool is_option(const std::string& word) {
    for (const char* prefix : {"DAYS=", "DELETED", "PRIVATE=", "REAL="})
      if (starts_with(word, prefix)) return true;
    return false;
  }

  void define_area(const std::string& word, const std::string& text, size_t p, bool usable) {
    std::string tag = upper(next_word(text, p));
    if (tag.empty()) return;  // no tag: no area, and options still go to the one before
    if (full()) {
      ++left_out_;
      last_ = -1;  // the options of a left-out area change no other
      return;
    }
    AreaEntry e;
    e.path = word;
    e.tag = std::move(tag);
    e.usable = usable;
    for (std::string w = next_word(text, p); !w.empty(); w = next_word(text, p))
      e.local = strcasecmp(w.c_str(), "LOCAL") == 0 ? 1 : 0;
    t_.entries.push_back(std::move(e));
    ++t_.area_count;
    last_ = t_.area_count - 1;
  }

  void option(const std::string& word) {
    struct Option {
      const char* prefix;
      int16_t AreaEntry::*field;  // set from the Y after "=", or nothing
      const char* before_area;
    };
    static const Option kOptions[] = {
        {"DAYS=", nullptr, "DAYS: '%s' must come after area definition.\r\n"},
        {"DELETED", nullptr, "DELETED: '%s' must come after area definition.\r\n"},
        {"PRIVATE=", &AreaEntry::private_allowed, "PRIVATE: '%s' must come after area definition.\r\n"},
        {"REAL=", &AreaEntry::real_names, "REAL: '%s' must come after area definition.\r\n"},
    };
    for (const Option& o : kOptions) {
      if (!starts_with(word, o.prefix)) continue;
      if (t_.area_count == 0) {
        host::host_printf(d_.host, o.before_area, word.c_str());
      } else if (o.field && last_ >= 0) {
        size_t after = std::strlen(o.prefix);
        t_.entries[size_t(last_)].*o.field = after < word.size() && word[after] == 'Y' ? 1 : 0;
      }
      return;
    }
    host::host_printf(d_.host, "Unrecognized command: '%s'\r\n", word.c_str());
  }

  host::DoorIo d_;
  squish::Kit& kit_;
  AreaTable& t_;
  int last_ = -1;  // the area options apply to; -1 when the last area line was left out
  int left_out_ = 0;
};

}  // namespace

std::string area_unusable_reason(const AreaEntry& area) {
  if (area.squish()) return "the message base " + area.squish_base() + " is damaged or cannot be made";
  return "the directory " + area.path + " is missing";
}

int16_t read_areas_bbs(host::DoorIo d, squish::Kit& kit, AreaTable& t, const std::string& file) {
  t.entries.clear();
  t.entries.shrink_to_fit();
  t.area_count = 0;
  auto path = d.fs.resolve(file);
  if (path.empty()) return -1;
  auto reader = util::TextReader::open(path);
  if (!reader) return -1;
  try {
    t.entries.reserve(kMaxAreas);
    t.area_count = -1;
    AreasReader areas(d, kit, t);
    std::string line;
    while (reader->read_line(line, kLineWidth)) areas.line(util::fit(line, kLineWidth));
    areas.finish();
  } catch (const std::bad_alloc&) {
    host::host_printf(d.host, "Out of memory compiling areas file - aborting\n");
    host::host_end(2);
  }
  return 0;
}

}  // namespace echo
