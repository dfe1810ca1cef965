/*
 * Reads and writes single fields of the host's user, node and configuration records where they lie
 * in its memory. A view holds just the link and the far address of its record and caches nothing,
 * so each getter reads the memory again and a setter writes straight to it. The access tests share
 * one bit reader, and the range checks in front of it decide what a number past the bit field
 * means.
 */
#include "host/records.h"

#include "wire/layout.h"

namespace host {

namespace ur = wire::user_record;

// User records lie back to back in node order, so node 2 starts two record sizes into the table.
UserRecordView::UserRecordView(HostLink& link, uint16_t node)
    : link_(link), at_(link.user_table.plus(uint32_t(node) * ur::size)) {}

std::string UserRecordView::name() const { return link_.memory().read_text(at_.plus(ur::name), ur::name_width); }
std::string UserRecordView::alias() const { return link_.memory().read_text(at_.plus(ur::alias), ur::alias_width); }
uint16_t UserRecordView::call_date() const { return link_.memory().read16(at_.plus(ur::call_date)); }
uint16_t UserRecordView::call_time() const { return link_.memory().read16(at_.plus(ur::call_time)); }
uint16_t UserRecordView::msgbase_date() const { return link_.memory().read16(at_.plus(ur::msgbase_date)); }
uint16_t UserRecordView::msgbase_time() const { return link_.memory().read16(at_.plus(ur::msgbase_time)); }
void UserRecordView::set_msgbase(uint16_t date, uint16_t time) {
  link_.memory().write16(at_.plus(ur::msgbase_date), date);
  link_.memory().write16(at_.plus(ur::msgbase_time), time);
}

// Bit n lies in the n/32nd 32-bit word, counted from the lowest bit: n = 37 of 64 reads the word 4
// bytes in and tests bit 5. A number past the field wraps round, so callers that want it refused
// must check first.
bool UserRecordView::bit(size_t field, int n, int bits) const {
  if (n < 0) return false;
  n %= bits;
  uint32_t word = link_.memory().read32(at_.plus(uint32_t(field + size_t(n / 32) * 4)));
  return (word >> (n % 32)) & 1;
}
// Without the check, folder 70 would wrap and answer for folder 6.
bool UserRecordView::folder_skip(int f) const { return f < 64 && bit(ur::folder_skip, f, 64); }
bool UserRecordView::folder_access(int f) const { return f < 64 && bit(ur::folder_access, f, 64); }
// The width of the field depends on the host build. A 64-bit field refuses higher numbers; with
// another width they wrap in bit().
bool UserRecordView::library_access(int l) const {
  int bits = ur::library_bits(link_.build().host);
  if (bits == 64 && l >= 64) return false;
  return bit(ur::library_access, l, bits);
}
uint16_t UserRecordView::user_flags() const { return link_.memory().read16(at_.plus(ur::user_flags)); }
std::string UserRecordView::file_tag() const {
  return link_.memory().read_text(at_.plus(ur::file_tag), ur::file_tag_width);
}
uint32_t UserRecordView::bulletin_time() const { return link_.memory().read32(at_.plus(ur::bulletin_time)); }
void UserRecordView::set_bulletin_time(uint32_t t) { link_.memory().write32(at_.plus(ur::bulletin_time), t); }
uint16_t UserRecordView::files_date() const { return link_.memory().read16(at_.plus(ur::files_date)); }

int16_t NodeStatusView::screen_mode() const {
  return int16_t(link_.memory().read16(at_.plus(wire::node_status::screen_mode)));
}
std::string NodeStatusView::activity() const {
  return link_.memory().read_text(at_.plus(wire::node_status::activity), wire::node_status::activity_width);
}
void NodeStatusView::set_activity(const std::string& text) {
  link_.memory().write_text(at_.plus(wire::node_status::activity), wire::node_status::activity_width, text);
}

// The offset of the name table differs between host builds, while its entries have one fixed
// width.
std::string host_folder_name(HostLink& link, int folder) {
  wire::FarPtr p = link.host_config.plus(
      uint32_t(wire::host_config::folder_names(link.build().host) + size_t(folder) * wire::host_config::folder_name_width));
  return link.memory().read_text(p, wire::host_config::folder_name_width);
}

}  // namespace host
