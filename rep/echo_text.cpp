/*
 * Builds the pieces of text added to an echo reply; the three functions do not call one another
 * and share no state.
 */
#include "rep/echo_text.h"

#include <cstdio>

#include "echo/areas_bbs.h"
#include "host/records.h"
#include "rep/dispatch.h"
#include "run/door.h"

namespace rep {

std::string echo_tear_line() { return std::string("\r\n--- ZelvicQWK V") + kDoorVersion + "\r\n"; }

std::string echo_origin_line(const std::string& origin_text, const echo::FidoAddress& a) {
  char address[64];
  std::snprintf(address, sizeof address, " - (%d:%d/%d)", int(a.zone), int(a.net), int(a.node));
  const std::string head = " * Origin: ";
  const size_t fixed = head.size() + std::string(address).size();
  // Only the origin text gives way to the limit, never the address: with (1:234/56) the fixed
  // parts take 11 + 13 = 24 characters, which leaves 54 for the text.
  const size_t room = fixed < kOriginLineMax ? kOriginLineMax - fixed : 0;
  return head + origin_text.substr(0, room) + address + "\r\n";
}

std::string echo_sender_name(run::Door& d, const ReplyHeader& h, const echo::AreaEntry& area) {
  if (d.net_status_member) return h.from;
  host::UserRecordView user(d.host);
  if (area.real_names) {
    std::string alias = user.alias();
    if (!alias.empty()) return alias;
  }
  return user.name();
}

}  // namespace rep
