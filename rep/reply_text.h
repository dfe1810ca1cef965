// The text of a reply as its 128-byte blocks hold it.
//
// A reader writes the text straight on from block to block, a line running on into the next block
// wherever it falls, and pads the last block with blanks.  So every character of every block is
// the text's, blanks at a block's end included (a line may break between two words right there),
// except the blanks at the end of the text: those are the padding, and they are dropped.  A NUL
// ends its block's text (readers that pad with NULs), and each line end (0xE3) becomes a carriage
// return.
#pragma once

#include <cstdio>
#include <string>

namespace rep {

// Hands out a reply's text a block at a time, so that a long text is never held whole.
class ReplyTextReader {
 public:
  // `file` is positioned at the reply's first text block; `blocks` is the header's count, the
  // header block included.
  ReplyTextReader(std::FILE* file, long blocks) : file_(file), left_(blocks - 1) {}

  // The next piece of the text into `piece` (it may be empty: blanks are held back until the text
  // goes on after them).  False once the text is over; `file` is then behind the reply's last
  // text block, or at its end when the file ends first.
  bool next(std::string& piece);

 private:
  std::FILE* file_;
  long left_;
  std::string held_;  // blanks at the end of what was handed out so far
};

}  // namespace rep
