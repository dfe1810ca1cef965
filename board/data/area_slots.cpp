/*
 * Keeps a caller's area subscriptions for one message network, as a fixed-size record in a keyed
 * pair of files in that network's directory. The networks come from the qwk.cfg in the
 * configuration directory that the door's command line names, and each network's AREAS.BBS gives
 * the tags of its areas. A change goes through a whole record: load_slots decodes it, subscribe or
 * unsubscribe alters it in memory, and nothing reaches the disk until store_slots encodes it
 * again.
 */
#include "board/data/area_slots.h"

#include <cctype>
#include <cstdlib>
#include <utility>
#include <strings.h>

#include "board/base/command_words.h"
#include "board/data/keyed_file.h"
#include "wire/data_layout.h"
#include "util/door_command_line.h"
#include "util/dos_path.h"
#include "util/le.h"
#include "util/text_file.h"

namespace board {

namespace fs = std::filesystem;
namespace fr = wire::fido_user_record;

// Tags, read pointers and selected flags lie in three parallel arrays, not slot by slot: slot 3
// has its pointer 6 bytes into the pointers and its flag 3 bytes into the flags. The buffer starts
// zeroed, so a byte that no field covers is written as 0.
std::string SlotRecord::bytes() const {
  std::string out(fr::size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < fr::slot_count; ++i) {
    util::put_text(p + fr::slot_tags + i * fr::slot_tag_width, fr::slot_tag_width, slots[i].tag);
    util::put16(p + fr::read_pointers + i * 2, slots[i].read_pointer);
    p[fr::selected_flags + i] = slots[i].selected;
  }
  util::put16(p + fr::saved_date, saved_date);
  return out;
}

SlotRecord SlotRecord::from_bytes(const std::string& bytes) {
  std::string b = bytes;
  // A short record is filled up with zeros and a long one cut, so the fixed offsets below stay
  // inside the buffer whatever length came in.
  b.resize(fr::size, '\0');
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  SlotRecord r;
  for (size_t i = 0; i < fr::slot_count; ++i) {
    r.slots[i].tag = util::get_text(p + fr::slot_tags + i * fr::slot_tag_width, fr::slot_tag_width);
    r.slots[i].read_pointer = util::get16(p + fr::read_pointers + i * 2);
    r.slots[i].selected = p[fr::selected_flags + i];
  }
  r.saved_date = util::get16(p + fr::saved_date);
  return r;
}

// Compares without regard to case. Free slots are passed over, so an empty tag gives -1 and not
// the first free slot.
int SlotRecord::find(const std::string& tag) const {
  for (size_t i = 0; i < slots.size(); ++i)
    if (!slots[i].tag.empty() && strcasecmp(slots[i].tag.c_str(), tag.c_str()) == 0) return int(i);
  return -1;
}

// An empty tag is what marks a slot as free; an unselected slot that still has its tag is taken.
int SlotRecord::first_free() const {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].tag.empty()) return int(i);
  return -1;
}

// Fails only when the tag has no slot and none is free. An area that already has one keeps its
// read pointer, so the caller goes on where he stopped.
bool SlotRecord::subscribe(const std::string& tag) {
  std::string t = tag.substr(0, 39);
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  int slot = find(t);
  if (slot < 0) {
    slot = first_free();
    if (slot < 0) return false;
    slots[size_t(slot)] = AreaSlot{t, 0, 0};
  }
  slots[size_t(slot)].selected = 1;
  return true;
}

// Clears the flag but leaves the tag and read pointer, so the slot stays taken and a later
// subscribe finds it again.
bool SlotRecord::unsubscribe(const std::string& tag) {
  int slot = find(tag);
  if (slot < 0) return false;
  slots[size_t(slot)].selected = 0;
  return true;
}

// The first word is the program itself, so only the words after it are read as arguments. The
// result is empty or ends in a backslash, which lets callers append a file name directly.
std::string door_config_dir(const BoardSettings& s) {
  std::vector<std::string> words = split_words(s.door_command);
  if (words.empty()) return {};
  std::string dir = util::read_door_command_line({words.begin() + 1, words.end()}).config_dir;
  if (dir.empty()) return {};
  return dir.back() == '\\' ? dir : dir + '\\';
}

std::optional<std::vector<Network>> read_networks(const BoardSettings& s, std::string& error) {
  const std::string config = door_config_dir(s);
  if (config.empty()) {
    error = "door_command names no configuration directory for the door, so it reads no qwk.cfg";
    return std::nullopt;
  }
  util::DosFs dos(s.door_dir(), s.drives, s.keep_case);
  auto reader = util::TextReader::open(dos.resolve(config + "qwk.cfg"));
  if (!reader) {
    error = "cannot read " + config + "qwk.cfg";
    return std::nullopt;
  }
  std::string line;
  // A first line that is no number counts as 0, which gives an empty list and not an error.
  int count = reader->read_line(line, 78) ? std::atoi(line.c_str()) : 0;
  std::vector<Network> out;
  for (int i = 0; i < count && i < 20; ++i) {
    Network n;
    // The number is the entry's place in qwk.cfg, counted before entries without a directory are
    // skipped: if the second of three has none, the list holds numbers 1 and 3.
    n.number = i + 1;
    // A file that ends early still yields the networks read so far.
    if (!reader->read_line(n.description, 78) || !reader->read_line(n.dos_dir, 78)) break;
    if (n.dos_dir.empty()) continue;
    if (n.dos_dir.back() != '\\') n.dos_dir += '\\';
    n.dir = dos.resolve(n.dos_dir);
    out.push_back(n);
  }
  return out;
}

std::optional<Network> find_network(const std::vector<Network>& networks, const std::string& which) {
  char* end = nullptr;
  long number = std::strtol(which.c_str(), &end, 10);
  // Only a text that is a number to its end selects by number: "3" means network 3, while "3A" is
  // compared as the directory "3A\".
  bool numeric = !which.empty() && *end == '\0';
  std::string dir = which;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  for (const Network& n : networks) {
    if (numeric ? n.number == number : strcasecmp(n.dos_dir.c_str(), dir.c_str()) == 0) return n;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> network_area_tags(const BoardSettings& s, const Network& network,
                                                          std::string& error) {
  util::DosFs dos(s.door_dir(), s.drives, s.keep_case);
  auto reader = util::TextReader::open(dos.resolve(network.dos_dir + "AREAS.BBS"));
  if (!reader) {
    error = "cannot read " + network.dos_dir + "areas.bbs";
    return std::nullopt;
  }
  // As the door reads it: comments (;) and mailer lines (-) aside, the first line is the origin,
  // then each line whose first word is no option names a place and a tag.
  std::vector<std::string> tags;
  bool origin = true;
  std::string line;
  while (reader->read_line(line, 255)) {
    // A line that starts with the DOS end-of-file character (0x1A) is passed over too, so it is
    // not mistaken for the origin.
    if (line.empty() || line[0] == ';' || line[0] == '-' || line[0] == '\x1a') continue;
    std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    // The first line that gets this far is used up as the origin whatever it holds, even if it
    // looks like an area.
    if (std::exchange(origin, false)) continue;
    const std::string& first = words[0];
    if (first.find('=') != std::string::npos || strcasecmp(first.c_str(), "DELETED") == 0 || words.size() < 2)
      continue;
    std::string tag = words[1];
    for (char& c : tag) c = char(std::toupper(static_cast<unsigned char>(c)));
    tags.push_back(tag);
  }
  return tags;
}

namespace {

fs::path index_of(const fs::path& dir) { return dir / "fidousr.idx"; }
fs::path data_of(const fs::path& dir) { return dir / "fidousr.dat"; }

}  // namespace

// A nullopt has two meanings: `error` is set only when the files can't be opened, and left as it
// was when neither file exists or the caller has no record.
std::optional<SlotRecord> load_slots(const fs::path& network_dir, const std::string& caller, std::string& error) {
  std::error_code ec;
  if (!fs::exists(index_of(network_dir), ec) && !fs::exists(data_of(network_dir), ec)) return std::nullopt;
  auto file = KeyedFile::open(index_of(network_dir), data_of(network_dir), fr::size);
  if (!file) {
    error = "cannot read " + index_of(network_dir).string() + " and " + data_of(network_dir).string();
    return std::nullopt;
  }
  auto bytes = file->find(caller);
  if (!bytes) return std::nullopt;
  return SlotRecord::from_bytes(*bytes);
}

bool store_slots(const fs::path& network_dir, const std::string& caller, const SlotRecord& record,
                 std::string& error) {
  auto file = KeyedFile::open(index_of(network_dir), data_of(network_dir), fr::size);
  if (!file) file = KeyedFile::create(index_of(network_dir), data_of(network_dir), fr::size);
  if (!file) {
    error = "cannot open or create " + index_of(network_dir).string() + " and " + data_of(network_dir).string();
    return false;
  }
  const std::string bytes = record.bytes();
  // The update is tried first, and the insert runs only if it reports failure, as for a caller
  // with no record yet.
  if (file->update(caller, bytes) || file->insert(caller, bytes)) return true;
  error = "cannot store the record of " + caller + " in " + data_of(network_dir).string();
  return false;
}

// False with `error` untouched means that neither file exists or that the removal itself returned
// false; `error` is set only when the files can't be opened.
bool remove_slots(const fs::path& network_dir, const std::string& caller, std::string& error) {
  std::error_code ec;
  if (!fs::exists(index_of(network_dir), ec) && !fs::exists(data_of(network_dir), ec)) return false;
  auto file = KeyedFile::open(index_of(network_dir), data_of(network_dir), fr::size);
  if (!file) {
    error = "cannot open " + index_of(network_dir).string() + " and " + data_of(network_dir).string();
    return false;
  }
  return file->remove(caller);
}

}  // namespace board
