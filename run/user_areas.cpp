#include "run/user_areas.h"

#include <optional>
#include <strings.h>

#include "echo/area_kind.h"
#include "echo/fido_user.h"
#include "host/console.h"
#include "host/records.h"
#include "host/services.h"
#include "run/door.h"
#include "util/text_file.h"

namespace run {

namespace fr = wire::fido_user_record;
namespace rk = wire::request_key;
using wire::FarPtr;
using echo::FidoUserRecord;

namespace {

// A request on the caller's record files; the length word is set first, as the host may change it.
int16_t slot_request(run::Door& d, uint16_t operation, int16_t database, FarPtr data, FarPtr key, uint16_t extra) {
  FidoUserRecord& r = d.fido_user;
  d.host.memory().write16(r.length, uint16_t(fr::size));
  return host::host_request(d.host, operation, database, data, r.length, key, extra);
}

// Opens (or, when there is none, creates) the current network's record files; the handle, or
// nullopt after telling the caller.
std::optional<int16_t> open_index(run::Door& d) {
  FidoUserRecord& r = d.fido_user;
  wire::FarMemory& m = d.host.memory();
  const std::string index = d.network_dir + "fidousr.idx";
  const std::string data = d.network_dir + "fidousr.dat";
  m.write_text(r.index_name, FidoUserRecord::kFileNameWidth, index);
  m.write_text(r.data_name, FidoUserRecord::kFileNameWidth, data);
  int16_t handle = slot_request(d, wire::operation::open, wire::database::by_name, r.index_name, r.data_name, 1);
  if (handle < 0)
    handle = slot_request(d, wire::operation::create, wire::database::by_name, r.index_name, r.data_name, 1);
  if (handle < 0) {
    host::host_printf(d.host, "Problem creating '%s' and '%s'\r\n", index.c_str(), data.c_str());
    return std::nullopt;
  }
  return handle;
}

void close_index(run::Door& d, int16_t handle) {
  slot_request(d, wire::operation::close, handle, d.fido_user.address(), d.fido_user.key, 0);
}

// The key block: text position 0, the word 32 and the caller's name.
void fill_key(run::Door& d) {
  wire::FarMemory& m = d.host.memory();
  FarPtr key = d.fido_user.key;
  m.fill(key, 0, rk::size);
  m.write32(key.plus(rk::text_position), 0);
  m.write16(key.plus(rk::word), fr::key_word);
  m.write_text(key.plus(rk::key_text), rk::key_text_width, host::UserRecordView(d.host).name());
}

}  // namespace

void clear_user_areas(run::Door& d) {
  d.fido_user.clear();
  d.loaded_networks.user_areas_of = -1;
}

int load_user_areas(run::Door& d) {
  d.loaded_networks.user_areas_of = -1;
  auto handle = open_index(d);
  if (!handle) return 0;
  fill_key(d);
  FidoUserRecord& r = d.fido_user;
  int16_t found = slot_request(d, wire::operation::find, *handle, r.address(), r.key, 0);
  if (found != 1) r.clear();
  close_index(d, *handle);
  return found == 1 ? 1 : 0;
}

void save_user_areas(run::Door& d) {
  FidoUserRecord& r = d.fido_user;
  r.set_saved_date(host::UserRecordView(d.host).call_date());
  auto handle = open_index(d);
  if (!handle) return;
  fill_key(d);
  if (slot_request(d, wire::operation::update, *handle, r.address(), r.key, 0) != 1)
    slot_request(d, wire::operation::insert, *handle, r.address(), r.key, 0);
  close_index(d, *handle);
}

int find_area_slot(run::Door& d, std::string_view tag, int& free_slot) {
  const std::string wanted(tag);
  int first_free = -1;
  for (int i = 0; i < echo::kSlotCount; ++i) {
    std::string held = d.fido_user.slot_tag(i);
    if (held.empty()) {
      if (first_free < 0) first_free = i;
      continue;
    }
    if (strcasecmp(held.c_str(), wanted.c_str()) == 0) {
      free_slot = i;
      return i;
    }
  }
  free_slot = first_free;
  return -1;
}

int area_access_granted(host::DoorIo d, std::string_view area_path) {
  // A Squish area's path names a base, not a directory: it has no list.
  if (echo::is_squish_area(area_path)) return 1;
  auto list = util::TextReader::open(d.fs.resolve(std::string(area_path) + "\\zelvic.acc"));
  if (!list) return 1;
  const std::string name = host::UserRecordView(d.host).name();
  std::string piece;
  // A line is read 33 characters at a time (its line end counting as one), and of each read
  // the first 32 characters are compared.
  while (list->read_line(piece, 33)) {
    piece = util::fit(piece, 32);
    if (!piece.empty() && strcasecmp(piece.c_str(), name.c_str()) == 0) return 1;
  }
  return 0;
}

}  // namespace run
