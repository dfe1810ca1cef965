// The answers a web node's caller gives the door: the door asks its questions on the screen as it
// does a terminal caller, and the web caller's wishes (download or upload, what to collect) answer
// them.  No terminal is involved: what the door shows is read, its colours left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board::web {

// What a packet collects; a caller's stored choices, changed for one packet by the query string.
struct Collect {
  bool email = true;
  bool public_messages = true;
  bool bulletins = true;
  bool files = true;
  bool networks = true;  // the echo networks he is subscribed to

  // As the board keeps them: five letters Y or N in this order; anything else reads as all.
  std::string text() const;
  static Collect from_text(const std::string& text);
};

// count: the door shows what his next packet would hold (its count run) and ends.
enum class Errand { download, upload, count };

struct DoorScript {
  Errand errand = Errand::download;
  Collect collect;
  bool errand_taken = false;  // the menu choice was made once; the next menu is left with [Q]

  // The answer to the question the door asks last in `shown` (what the screen showed since the
  // last answer), or nullopt when it asks none the script knows.
  std::optional<std::string> answer(std::string_view shown);
};

// The screen's text without ANSI sequences, its line ends made "\n".
std::string plain_text(std::string_view screen);

}  // namespace board::web
