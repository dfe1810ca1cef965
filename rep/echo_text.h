// What the door adds to every echo reply it posts, in either kind of area: the sender's name, the
// tear line and the origin line with the system's address.
#pragma once

#include <string>

#include "echo/mailer_config.h"

namespace run {
struct Door;
}

namespace echo {
struct AreaEntry;
}

namespace rep {

struct ReplyHeader;

constexpr const char* kDoorVersion = "2.17n";
constexpr size_t kOriginLineMax = 78;  // without its line end

// "\r\n--- ZelvicQWK V2.17n\r\n"
std::string echo_tear_line();

// " * Origin: <text> - (zone:net/node)\r\n", the text cut so that the line without its line end
// is at most 78 characters.
std::string echo_origin_line(const std::string& origin_text, const echo::FidoAddress& address);

// The reply's `from` for a network-status member; otherwise the caller's name, or in an area
// with REAL=Y the caller's alias (the name when he has none).
std::string echo_sender_name(run::Door& d, const ReplyHeader& h, const echo::AreaEntry& area);

}  // namespace rep
