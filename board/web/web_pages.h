// The web pages: server-rendered HTML with its style inline, no scripts and nothing fetched from
// elsewhere, readable on a phone.  Every text from a caller or the board is escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/web/door_script.h"

namespace board::web {

std::string escape_html(std::string_view text);

// The log-in form; `note` (may be empty) says why it is shown again.
std::string login_page(const std::string& board_name, const std::string& note);

struct AreaRow {
  int network = 0;
  std::string network_name;
  std::string tag;
  bool selected = false;
};

struct CallerPage {
  std::string board_name;
  std::string caller;
  std::string csrf;
  std::string note;     // the answer to what he did last (may be empty)
  std::string counts;   // what the packet will hold (may be empty)
  Collect collect;      // what his packets collect
};
std::string caller_page(const CallerPage& page);
std::string areas_page(const CallerPage& page, const std::vector<AreaRow>& areas,
                       const std::vector<std::pair<int, std::string>>& networks);
// A page with the door's lines (an upload's answer) and a way back.
std::string lines_page(const std::string& board_name, const std::string& title, const std::string& lines);

}  // namespace board::web
