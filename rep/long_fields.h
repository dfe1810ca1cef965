// Long names and subjects in a QWKE reply: "To:", "From:" and "Subject:" lines at the start of
// the reply's text hold the fields whole where the 25 characters of the header cut them.
//
// The lines come first, in any order, each label once, its letters in any case, a value after
// the colon; an empty line ends them and is taken with them.  The first line that is not such a
// line ends them too (a reader that leaves out the empty line): it and everything after it is
// the text, so a "Subject:" line further down is just text.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace run {
struct Door;
}

namespace rep {

struct ReplyHeader;

struct LongFields {
  std::optional<std::string> to, from, subject;
  size_t length = 0;  // bytes of the text the lines take, their line ends and the empty line included
};

// `text` is the reply's text as its blocks hold it (lines end with 0xE3).
LongFields parse_long_fields(std::string_view text);

// The reply's text without the lines, for a reply whose text (at the current place of `file`)
// starts with them: the header then holds the fields from the lines (the from-name only where
// the header's own counts, for network-status members), each cut to what the header keeps, and
// its block count is that of the text left.  `file` is left behind the reply's last text block,
// and the answer is the text left, in blocks, for the posting to read instead of `file`.  A
// reply without the lines answers nullopt, and `file` is where it was.
std::optional<std::string> take_long_fields(run::Door& d, ReplyHeader& h, std::FILE* file);

}  // namespace rep
