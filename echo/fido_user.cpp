#include "echo/fido_user.h"

#include <optional>
#include <strings.h>

#include "host/console.h"
#include "host/records.h"
#include "host/services.h"
#include "util/text_file.h"

namespace echo {

namespace fr = wire::fido_user_record;
namespace rk = wire::request_key;
using wire::FarPtr;

FidoUserRecord::FidoUserRecord(host::HostLink& link)
    : key(link.alloc(rk::size)),
      length(link.alloc(2)),
      index_name(link.alloc(kFileNameWidth)),
      data_name(link.alloc(kFileNameWidth)),
      memory_(link.memory()),
      record_(link.alloc(fr::size)) {}

namespace {
// find_area_slot answers -1 for an unknown tag; without this test a write with that number would
// land in front of the array, in other fields or other memory.
bool in_range(int slot) { return slot >= 0 && slot < kSlotCount; }
}  // namespace

// Tags lie one after another at a fixed width of 40 bytes, so slot 3 starts 120 bytes into the tag
// array.
std::string FidoUserRecord::slot_tag(int slot) const {
  if (!in_range(slot)) return {};
  return memory_.read_text(record_.plus(uint32_t(fr::slot_tags + size_t(slot) * fr::slot_tag_width)),
                           fr::slot_tag_width);
}

void FidoUserRecord::set_slot_tag(int slot, std::string_view tag) {
  if (!in_range(slot)) return;
  memory_.write_text(record_.plus(uint32_t(fr::slot_tags + size_t(slot) * fr::slot_tag_width)), fr::slot_tag_width,
                     tag);
}

uint16_t FidoUserRecord::read_pointer(int slot) const {
  return in_range(slot) ? memory_.read16(record_.plus(uint32_t(fr::read_pointers + size_t(slot) * 2))) : 0;
}

void FidoUserRecord::set_read_pointer(int slot, uint16_t pointer) {
  if (in_range(slot)) memory_.write16(record_.plus(uint32_t(fr::read_pointers + size_t(slot) * 2)), pointer);
}

uint8_t FidoUserRecord::selected_flag(int slot) const {
  return in_range(slot) ? memory_.read8(record_.plus(uint32_t(fr::selected_flags + size_t(slot)))) : 0;
}

void FidoUserRecord::set_selected_flag(int slot, uint8_t flag) {
  if (in_range(slot)) memory_.write8(record_.plus(uint32_t(fr::selected_flags + size_t(slot))), flag);
}

uint16_t FidoUserRecord::saved_date() const { return memory_.read16(record_.plus(fr::saved_date)); }

void FidoUserRecord::set_saved_date(uint16_t day) { memory_.write16(record_.plus(fr::saved_date), day); }

// The pointer and the flag are reset with the tag, or the new area would inherit how far the
// caller had read in the area that held the slot before.
void FidoUserRecord::take_slot(int slot, std::string_view tag) {
  set_slot_tag(slot, tag);
  set_read_pointer(slot, 0);
  set_selected_flag(slot, 0);
}

void FidoUserRecord::clear() { memory_.fill(record_, 0, fr::size); }

}  // namespace echo
