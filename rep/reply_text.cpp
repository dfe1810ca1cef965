/*
 * Turns text blocks into pieces, carrying trailing blanks over: "AB  " then "C" comes out as "AB"
 * and "  C".
 */
#include "rep/reply_text.h"

#include <cstring>

#include "rep/dispatch.h"

namespace rep {

bool ReplyTextReader::next(std::string& piece) {
  piece.clear();
  char work[kBlockBuffer];
  if (left_ <= 0 || !rep_read_block(file_, work)) {
    left_ = 0;
    held_.clear();  // the padding
    return false;
  }
  --left_;
  piece.swap(held_);
  const size_t n = std::strlen(work);
  for (size_t i = 0; i < n; ++i) piece += static_cast<unsigned char>(work[i]) == 0xE3 ? '\r' : work[i];
  // For blanks only, npos + 1 wraps to 0, so the whole piece is held back.
  const size_t end = piece.find_last_not_of(' ') + 1;  // 0 for blanks only
  held_.assign(piece, end, std::string::npos);
  piece.resize(end);
  return true;
}

}  // namespace rep
