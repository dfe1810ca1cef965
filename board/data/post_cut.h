// The cut of a packet with limits over the host folders' new posts (operation cut_posts): the
// posts the packet takes, found from the oldest (or the newest) on, and what it leaves out,
// counted by folder without reading it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "board/data/mail_store.h"

namespace board {

struct PostCutAsk {
  uint32_t since = 0;  // day x 65536 + time: the posts after it are new
  uint32_t from = 0;   // count_only: counting starts at this order
  uint64_t folders = 0;  // bit f: the caller takes folder f
  uint32_t per_folder = UINT32_MAX, per_packet = UINT32_MAX;  // UINT32_MAX: no limit
  bool keep_newest = false;
  bool count_only = false;
};

struct PostCut {
  std::vector<NewPostEntry> posts;  // what the packet takes, oldest first
  uint32_t first = 0, first_count = 0;  // the order of the first new post, and the posts of it
  bool first_listed = false;            // the first new post is posts[0]
  uint32_t cut = 0;   // the order of the first post after the cut (0: none)
  uint32_t last = 0;  // with no cut: the order of the last new post
  std::map<uint16_t, uint32_t> after, passed;  // by folder: after the cut; passed over (keeping the newest)
};

PostCut cut_new_posts(MailStore& store, const PostCutAsk& ask);

}  // namespace board
