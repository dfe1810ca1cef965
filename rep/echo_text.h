// What the door adds to every echo reply it posts, in either kind of area: the sender's name, the
// control lines (MSGID, REPLY, CHRS), the tear line and the origin line with the system's address,
// and the caller's text made fit for the network.
//
// Echo text is kept as the stored-message format and Squish bases keep it: every line, the tear
// and origin lines too, ends with a single carriage return.  A *.MSG text ends with a NUL; a
// Squish text has none, and its control lines go into the message's control information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// QWK readers write code page 437.
constexpr const char* kCharsetKludge = "\x01" "CHRS: CP437 2";

// "\r--- ZelvicQWK V2.17n\r"
std::string echo_tear_line();

// " * Origin: <text> - (zone:net/node)\r", the text cut so that the line without its line end is
// at most 78 characters.
std::string echo_origin_line(const std::string& origin_text, const echo::FidoAddress& address);

// The reply's `from` for a network-status member; otherwise the caller's name, or in an area
// with REAL=Y the caller's alias (the name when he has none).
std::string echo_sender_name(run::Door& d, const ReplyHeader& h, const echo::AreaEntry& area);

// An echo reply as the writers store it.
struct EchoReplyText {
  std::vector<std::string> kludges;  // each "\x01KEYWORD: value", without a line end
  std::string body;                  // lines ended by CR: the caller's text, tear and origin lines
};

// The text of a *.MSG file behind its header: each control line ended by CR, the body, a NUL.
std::string msg_stored_text(const EchoReplyText& t);
// A Squish message's control information: the control lines one after another, no CR, no NUL.
std::string squish_control(const EchoReplyText& t);

// The caller's text as the door stores it.  Lines end with a CR only: a CR LF pair and a lone
// LF become one CR; NULs go (readers and tossers end a text at its first).  Unless
// `keep_control` (a network-status member's reply), a line the tosser would take for control
// information is kept as text: a 0x01 that begins a line shows as "@" ("@MSGID: ..."), and a
// line that begins with "SEEN-BY:", "AREA:" or " * Origin:" gets a blank in front.
std::string echo_caller_text(std::string_view text, bool keep_control);

// Cuts `text` to at most `limit` characters, behind its last line end within them when it has
// one; false when it was within the limit already.
bool cut_echo_text(std::string& text, size_t limit);

// The control lines that begin `text` (each 0x01 up to its CR), taken out of it: a
// network-status member's own kludges, which go where the door's go.
std::vector<std::string> take_leading_kludges(std::string& text);

}  // namespace rep
