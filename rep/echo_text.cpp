/*
 * Turns a caller's text into what an echo area stores. echo_post runs echo_caller_text first, then
 * cut_echo_text, then take_leading_kludges for a network-status member, and adds the tear and
 * origin lines last, so the cut never removes them. msg_stored_text and squish_control then lay
 * out the control lines in two different forms.
 */
#include "rep/echo_text.h"

#include <cstdio>
#include <strings.h>

#include "echo/areas_bbs.h"
#include "host/records.h"
#include "rep/dispatch.h"
#include "run/door.h"

namespace rep {

namespace {

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// Lines the tosser reads as the message's own control lines, SEEN-BY lines, area line or origin.
bool tosser_line(std::string_view line) {
  for (std::string_view prefix : {"SEEN-BY:", "AREA:", " * Origin:"})
    if (starts_with_nocase(line, prefix)) return true;
  return false;
}

}  // namespace

std::string echo_tear_line() { return std::string("\r--- ZelvicQWK V") + kDoorVersion + "\r"; }

std::string echo_origin_line(const std::string& origin_text, const echo::FidoAddress& a) {
  char address[64];
  std::snprintf(address, sizeof address, " - (%d:%d/%d)", int(a.zone), int(a.net), int(a.node));
  const std::string head = " * Origin: ";
  const size_t fixed = head.size() + std::string(address).size();
  // The address is kept whole and the origin text gives way: with " - (1:2/3)" the fixed part is
  // 11 + 10 = 21 characters, and the text gets the rest of kOriginLineMax. The closing CR is not
  // counted.
  const size_t room = fixed < kOriginLineMax ? kOriginLineMax - fixed : 0;
  return head + origin_text.substr(0, room) + address + "\r";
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

std::string msg_stored_text(const EchoReplyText& t) {
  std::string out;
  for (const std::string& k : t.kludges) out += k + "\r";
  out += t.body;
  out += '\0';
  return out;
}

// No separator is added: the \x01 that starts each control line marks where the next begins.
std::string squish_control(const EchoReplyText& t) {
  std::string out;
  for (const std::string& k : t.kludges) out += k;
  return out;
}

std::string echo_caller_text(std::string_view text, bool keep_control) {
  // The line ends first, so that no NUL or LF inside a line's first words hides what it is.
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\n') {
      // CR LF becomes one CR, while a lone LF becomes a CR of its own, so blank lines survive.
      if (!plain.empty() && plain.back() == '\r' && i > 0 && text[i - 1] == '\r') continue;
      plain += '\r';
      continue;
    }
    plain += c;
  }
  if (keep_control) return plain;
  std::string out;
  out.reserve(plain.size() + 16);
  for (size_t at = 0; at < plain.size();) {
    size_t end = plain.find('\r', at);
    end = end == std::string::npos ? plain.size() : end + 1;
    const std::string_view line(plain.data() + at, end - at);
    if (line[0] == '\x01') {
      out += '@';
      out.append(line.substr(1));
    } else {
      // The blank moves the prefix off the line's start, where tosser_line looks for it.
      if (tosser_line(line)) out += ' ';
      out.append(line);
    }
    at = end;
  }
  return out;
}

// Cuts behind the last CR that fits, so no line is split: "abc\rdefghij" with limit 8 becomes
// "abc\r". Without a CR in that range it cuts at the limit itself.
bool cut_echo_text(std::string& text, size_t limit) {
  if (text.size() <= limit) return false;
  const size_t last_end = limit == 0 ? std::string::npos : text.rfind('\r', limit - 1);
  text.resize(last_end == std::string::npos ? limit : last_end + 1);
  return true;
}

// Stops at the first line without \x01, so later ones stay in the body. The lines come out without
// their CR, and an unterminated last one takes the rest of the text.
std::vector<std::string> take_leading_kludges(std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size() && text[at] == '\x01') {
    const size_t end = text.find('\r', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  text.erase(0, at);
  return out;
}

}  // namespace rep
