// The callers' echo-area slots of a network, as the sysop sees and sets them: the door's
// networks (qwk.cfg in its configuration directory) and each caller's record of slots in the
// network's keyed record files fidousr.idx / fidousr.dat, the same files the door reaches through
// the data service.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/base/settings.h"

namespace board {

struct AreaSlot {
  std::string tag;  // empty: a free slot
  uint16_t read_pointer = 0;
  uint8_t selected = 0;
};

struct SlotRecord {
  std::array<AreaSlot, 200> slots;
  uint16_t saved_date = 0;  // host day number

  std::string bytes() const;  // the 8602-byte record
  static SlotRecord from_bytes(const std::string& bytes);
  // The slot holding `tag` (letter case ignored), or -1.
  int find(const std::string& tag) const;
  int first_free() const;
  // Selects the area `tag` for downloads, taking the first free slot (read pointer 0: all its
  // messages are new) when it has none; false when every slot is in use.
  bool subscribe(const std::string& tag);
  // Takes the area out of downloads; its slot keeps the read pointer.  False when it has no slot.
  bool unsubscribe(const std::string& tag);
};

struct Network {
  int number = 0;             // 1 for the first network of qwk.cfg
  std::string description;
  std::string dos_dir;        // as qwk.cfg names it, ending with a backslash
  std::filesystem::path dir;  // where that lies on this machine
};

// The door's configuration directory as the door reads it from door_command (whatever switches
// stand before or after it), ending with a backslash; empty when there is none.
std::string door_config_dir(const BoardSettings& s);

// The networks of qwk.cfg; nullopt with `error` set when it cannot be read.
std::optional<std::vector<Network>> read_networks(const BoardSettings& s, std::string& error);

// The network that `which` names: its number in qwk.cfg, or its directory as qwk.cfg writes it
// (letter case and the final backslash do not matter).
std::optional<Network> find_network(const std::vector<Network>& networks, const std::string& which);

// The tags of the areas that the network's areas.bbs lists (upper-cased, in its order); nullopt
// with `error` set when it cannot be read.
std::optional<std::vector<std::string>> network_area_tags(const BoardSettings& s, const Network& network,
                                                          std::string& error);

// A caller's record in a network; nullopt when there is none (or the files are missing).
std::optional<SlotRecord> load_slots(const std::filesystem::path& network_dir, const std::string& caller,
                                     std::string& error);
// Stores the caller's record (rewritten, or added), making the files when there are none.
bool store_slots(const std::filesystem::path& network_dir, const std::string& caller, const SlotRecord& record,
                 std::string& error);
// Removes the caller's record; false when there was none (the files missing too), and false with
// `error` set when the files are there but cannot be opened.
bool remove_slots(const std::filesystem::path& network_dir, const std::string& caller, std::string& error);

}  // namespace board
