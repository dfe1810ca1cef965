// The [U]pload action: receives the caller's REP packet and posts its replies.
#pragma once

namespace door {
struct Door;
}

namespace rep {

void rep_upload(door::Door& d);

}  // namespace rep
