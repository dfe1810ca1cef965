#include "board/web/door_script.h"

#include <array>

namespace board::web {
namespace {

std::string yes_no(bool yes) { return yes ? "Y" : "N"; }

}  // namespace

std::string Collect::text() const {
  std::string t;
  for (bool b : {email, public_messages, bulletins, files, networks}) t += b ? 'Y' : 'N';
  return t;
}

Collect Collect::from_text(const std::string& text) {
  Collect c;
  if (text.size() != 5 || text.find_first_not_of("YN") != std::string::npos) return c;
  bool* fields[] = {&c.email, &c.public_messages, &c.bulletins, &c.files, &c.networks};
  for (size_t i = 0; i < 5; ++i) *fields[i] = text[i] == 'Y';
  return c;
}

std::string plain_text(std::string_view screen) {
  std::string out;
  out.reserve(screen.size());
  for (size_t i = 0; i < screen.size(); ++i) {
    char c = screen[i];
    if (c == '\x1b') {
      // ESC [ parameters, then a final letter.
      if (i + 1 < screen.size() && screen[i + 1] == '[') {
        i += 2;
        while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
      }
      continue;
    }
    if (c == '\r') {
      if (i + 1 < screen.size() && screen[i + 1] == '\n') ++i;
      out += '\n';
      continue;
    }
    if (c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

std::optional<std::string> DoorScript::answer(std::string_view shown) {
  const std::string text = plain_text(shown);
  // The question asked last is the one that waits: the latest of those found.
  size_t best = std::string::npos;
  std::optional<std::string> reply;
  auto consider = [&](std::string_view question, std::string answer_text) {
    size_t at = text.rfind(question);
    if (at == std::string::npos) return;
    if (best != std::string::npos && at < best) return;
    best = at;
    reply = std::move(answer_text);
  };
  const bool menu_seen = text.find("[U]pload QWK Replies, [Q]uit") != std::string::npos ||
                         text.find("Please make a selection") != std::string::npos;
  if (menu_seen) {
    std::string choice = errand_taken ? "Q" : (errand == Errand::download ? "D" : "U");
    consider("[U]pload QWK Replies, [Q]uit", choice);
    consider("Please make a selection", choice);
  }
  // A web caller makes no choice of these, and waits for no time-out either: the stored scan time
  // of a packet that did not arrive (what a time-out keeps), his packet limits as they are.
  if (text.find("1] Stored QWK Msg Base time:") != std::string::npos) consider("Select: ", "1");
  consider("Change your packet limits (y/N)?", "N");
  consider("Collect new email (y/N)?", yes_no(collect.email));
  consider("Collect new public messages (y/N)?", yes_no(collect.public_messages));
  consider("Collect new bulletins (y/N)?", yes_no(collect.bulletins));
  consider("Collect new File listings (y/N)?", yes_no(collect.files));
  // "Collect new NETWORK messages (y/N)?" for each network he has a record in.
  for (size_t at = text.find("Collect new "); at != std::string::npos; at = text.find("Collect new ", at + 1)) {
    size_t end = text.find(" messages (y/N)?", at);
    if (end == std::string::npos || text.find('\n', at) < end) continue;
    if (text.compare(at, 24, "Collect new public messa") == 0) continue;
    if (best == std::string::npos || at >= best) {
      best = at;
      reply = yes_no(collect.networks);
    }
  }
  consider("Download with [X]modem, [Y]modem, [Z]modem or [Q]uit:", errand == Errand::download ? "Z" : "Q");
  consider("Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit:", errand == Errand::upload ? "Z" : "Q");
  // A broken download is kept for the caller's next request, not tried again from here.
  consider("If your download failed, do you want to try again (y/N)?", "N");
  consider("Set High Msg Pointers (Y/n)?", "Y");
  consider("Are you sure? (y/N)", "N");
  if (reply && best != std::string::npos) {
    bool menu = text.compare(best, 28, "[U]pload QWK Replies, [Q]uit") == 0 ||
                text.compare(best, 23, "Please make a selection") == 0;
    if (menu) errand_taken = true;
  }
  return reply;
}

}  // namespace board::web
