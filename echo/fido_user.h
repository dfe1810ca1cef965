// The caller's area slots of the current network: which echo areas the caller takes and how far
// the caller has read in each.  They are one record per caller and network in the host's keyed
// record files fidousr.idx / fidousr.dat of the network's directory, keyed by the caller's name,
// and an area's zelvic.acc, when there is one, names the callers who may use the area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/data_layout.h"
#include "host/link.h"

namespace echo {

constexpr int kSlotCount = int(wire::fido_user_record::slot_count);
constexpr size_t kSlotTagMax = wire::fido_user_record::slot_tag_width - 1;  // 39 characters

// The record of the current network, with the key block, the length word and the two file names
// that go with its requests.  It lies in the door's own data segment for the whole run, as the
// host reads and writes it by address.  Slot numbers outside 0..199 read as a free slot and are
// never written.
class FidoUserRecord {
 public:
  explicit FidoUserRecord(host::HostLink& link);

  wire::FarPtr address() const { return record_; }

  std::string slot_tag(int slot) const;
  void set_slot_tag(int slot, std::string_view tag);  // cut to 39 characters
  uint16_t read_pointer(int slot) const;
  void set_read_pointer(int slot, uint16_t pointer);
  uint8_t selected_flag(int slot) const;
  void set_selected_flag(int slot, uint8_t flag);
  uint16_t saved_date() const;
  void set_saved_date(uint16_t day);

  // Makes the slot the area's: its tag, read pointer 0, selected flag 0.
  void take_slot(int slot, std::string_view tag);
  // All 8602 bytes 0.
  void clear();

  wire::FarPtr key;         // RequestKey: position 0, word 32, the caller's name
  wire::FarPtr length;      // the record length word of the requests
  wire::FarPtr index_name;  // network directory + "fidousr.idx"
  wire::FarPtr data_name;   // network directory + "fidousr.dat"
  static constexpr size_t kFileNameWidth = 80;

 private:
  wire::FarMemory& memory_;
  wire::FarPtr record_;
};

}  // namespace echo
