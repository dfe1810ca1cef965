#include "board/data/post_cut.h"

#include <algorithm>

namespace board {
namespace {

bool taken(const PostCutAsk& ask, uint16_t folder) { return folder <= 63 && (ask.folders >> folder & 1) != 0; }

// The limits as the posts are taken: one more of `folder` fits beside those taken so far.
class Room {
 public:
  explicit Room(const PostCutAsk& ask) : ask_(ask) {}
  bool take(uint16_t folder) {
    uint32_t& in_folder = in_folder_[folder];
    if (in_folder >= ask_.per_folder || in_packet_ >= ask_.per_packet) return false;
    ++in_folder;
    ++in_packet_;
    return true;
  }

 private:
  const PostCutAsk& ask_;
  std::map<uint16_t, uint32_t> in_folder_;
  uint32_t in_packet_ = 0;
};

// Keeping the oldest: the posts are taken in their order until one does not fit; the cut comes
// before its time, or, inside the first time, after that time.  The rest is only counted.
void cut_oldest(MailStore& store, const PostCutAsk& ask, PostCut& out) {
  Room room(ask);
  bool whole_first = false;
  store.walk_new_posts(ask.since, false, [&](const NewPostEntry& e) {
    if (!taken(ask, e.folder)) return true;
    if (out.first == 0) out.first = e.order;
    if (e.order == out.first) ++out.first_count;
    if (whole_first) {
      if (e.order == out.first) {
        out.posts.push_back(e);
        return true;
      }
      out.cut = e.order;
      return false;
    }
    if (room.take(e.folder)) {
      out.posts.push_back(e);
      return true;
    }
    if (e.order == out.first) {
      // A cut inside the first time would leave the scan time before it for good.
      whole_first = true;
      out.posts.push_back(e);
      return true;
    }
    while (!out.posts.empty() && out.posts.back().order == e.order) out.posts.pop_back();
    out.cut = e.order;
    return false;
  });
  out.first_listed = !out.posts.empty();
  if (out.cut == 0) {
    if (!out.posts.empty()) out.last = out.posts.back().order;
    return;
  }
  out.after = store.count_new_posts(ask.since, out.cut, ask.folders);
}

// Keeping the newest: from the newest back, each post that fits is taken and the others are
// passed over.
void cut_newest(MailStore& store, const PostCutAsk& ask, PostCut& out) {
  Room room(ask);
  bool chosen = false;
  store.walk_new_posts(ask.since, true, [&](const NewPostEntry& e) {
    if (!taken(ask, e.folder)) return true;
    if (out.last == 0) out.last = e.order;
    if (e.order != out.first) out.first_count = 0;
    out.first = e.order;
    ++out.first_count;
    chosen = room.take(e.folder);
    if (chosen) out.posts.push_back(e);
    else ++out.passed[e.folder];
    return true;
  });
  out.first_listed = chosen;  // the last post looked at is the first
  std::reverse(out.posts.begin(), out.posts.end());
}

}  // namespace

PostCut cut_new_posts(MailStore& store, const PostCutAsk& ask) {
  PostCut out;
  if (ask.count_only) {
    out.after = store.count_new_posts(ask.since, ask.from, ask.folders, &out.cut);
    out.first = out.cut;
  } else if (ask.keep_newest) {
    cut_newest(store, ask, out);
  } else {
    cut_oldest(store, ask, out);
  }
  return out;
}

}  // namespace board
