// TODOOR.EXT, the area changes a QWKE reader sends in its reply packet: "AREA n a", "AREA n p"
// and "AREA n g" add conference n (all its messages, only those to the caller, or both: the
// door brings every message of an area the caller takes), "AREA n D" drops it.  Other lines are
// passed over.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace run {
struct Door;
}

namespace rep {

struct AreaChange {
  uint16_t conference = 0;
  bool add = true;
};

// The changes of a TODOOR.EXT text, in its order.
std::vector<AreaChange> todoor_parse(std::string_view text);

// Applies the TODOOR.EXT of the packet just unpacked into "mail" (the name in any case), when it
// has one: each change through rep/subscribe.h.
void todoor_apply(run::Door& d);

}  // namespace rep
