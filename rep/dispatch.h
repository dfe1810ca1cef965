// The reply dispatcher: one call per message of the reply file.  It checks the BBS ID of the
// file's first block, parses each later header, reads the reply's text blocks from the same file
// and posts the reply as host e-mail, a comment to the sysop or a message in a host folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rep/folder_store.h"
#include "rep/folder_threads.h"

namespace run {
struct Door;
}

namespace rep {

constexpr size_t kBlockBuffer = 129;  // 128 bytes and a NUL

constexpr size_t kReplyFieldMax = 71;  // the widest destination field: a Fido subject

// The door's parsed copy of a header block: each field NUL-terminated at its width.
struct ReplyHeader {
  char status[2];
  char number[8];
  char date[9];
  char time[6];
  // 25 characters from the header block; a QWKE reply's text lines give longer ones
  // (rep/long_fields.h), up to kReplyFieldMax characters.
  char to[kReplyFieldMax + 1];
  char from[kReplyFieldMax + 1];
  char subject[kReplyFieldMax + 1];
  char password[13];
  char reference[9];
  char blocks[7];
  char active[2];
  uint16_t conference;
  uint16_t logical_number;
  char net_tag[2];
};

// Text limits of a reply.
constexpr size_t kEmailTextLimit = 8062;   // at most this many characters
constexpr size_t kFolderTextLimit = 8061;  // folder messages stay below 8062
constexpr int kMaxLines = 100;

// What a call left for the upload driver to do.
enum class Dispatch {
  done,      // posted, skipped or refused on purpose: nothing to keep
  unposted,  // the host refused to store a reply: the reply file must be kept
  wrong_bbs_id,  // the first block names another board: nothing was posted, the door ends
};

// Removes trailing blanks (never the first character) and turns each 0xE3 into a carriage
// return; answers the length left.
size_t rep_trim(char* text);

void rep_parse_header(ReplyHeader& header, const uint8_t* block);
// Reads one 128-byte text block into `work` (kBlockBuffer bytes) with a NUL behind it; false at
// a short read.
bool rep_read_block(std::FILE* file, char* work);
// Reads and drops the reply's text blocks (blocks - 1 of them, fewer at the end of the file).
void rep_skip_text(std::FILE* file, long blocks);
// The `blocks` field as a number: leading blanks, an optional sign, digits; 0 without digits.
long rep_blocks(const ReplyHeader& header);

// The number of the message the reply answers, from its `reference` field (leading blanks, then
// digits); 0 for none, or for a number that no 16-bit message number can be.
uint16_t rep_reference(const ReplyHeader& header);

// The subject without a leading "Re:" (any case) and the blanks after it.
std::string answered_subject(const std::string& subject);

// Whether thread `number` of the folder has a subject that begins with `subject` (letters A to Z
// without case): 1, or else 0.
int folder_find_referenced(run::Door& d, FolderThreads& threads, uint16_t folder, uint16_t number,
                           const std::string& subject);

// Whether the folder has a thread whose subject begins with `subject`: 1 and `found` its number,
// or 0 and `highest` the folder's highest number.
int folder_find_thread(run::Door& d, FolderThreads& threads, uint16_t folder, const std::string& subject,
                       uint16_t& highest, uint16_t& found);

// What an upload keeps across its folder replies: the threads it found, and what it learned of
// the host's requests.
struct FolderUpload {
  FolderThreads threads;
  FolderStore store;
};

// `block` is the 129-byte block buffer, `file` positioned behind it; `first` is 0 for the file's
// first block.  Leaves the file behind the reply's last text block.  A first block with another
// BBS ID is reported to the caller and answers Dispatch::wrong_bbs_id.  `folders`, kept across the
// replies of one upload, saves reading the folders' threads again for every reply.
Dispatch rep_dispatch(run::Door& d, const char* block, std::FILE* file, uint16_t first,
                      FolderUpload* folders = nullptr);

// Where one reply lies in the reply file: its header block and text blocks, [begin, end).
struct ReplySpan {
  long begin = 0, end = 0;
};

// Reads the open reply file from its start, block by block, and dispatches every message; a short
// last piece is ignored.  Answers Dispatch::unposted when some reply could not be posted (each
// such reply's place in `unposted` when given), and Dispatch::wrong_bbs_id, before anything is
// posted, when the file is for another board.  A reply the caller's record of posted replies
// holds is skipped with "Already posted: %s" (rep/posted_digest.h).
Dispatch rep_post_replies(run::Door& d, std::FILE* file, std::vector<ReplySpan>* unposted = nullptr);

}  // namespace rep
