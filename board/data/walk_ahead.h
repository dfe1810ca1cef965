// What a task's walk of the folders for their new posts (operation walk_new) asks next, read
// ahead while the task writes what it was given: the texts of the new posts of the thread it
// holds, and once it has them, the thread after it with the texts of that one's new posts.  What
// was read ahead answers a request only in the snapshot it was read in, so its answer is the one
// the store would give; a request it does not foresee goes to the store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/data/mail_store.h"

namespace board {

class WalkAhead {
 public:
  // What the walk takes: the threads whose last post is after `since` in the folders of
  // `folders`, their opening posts and their responses after `since`.
  struct Ask {
    uint32_t since = 0;    // day x 65536 + time
    uint64_t folders = 0;  // bit f: folder f
  };

  explicit WalkAhead(MailStore& store) : store_(store) {}

  void begin(uint16_t task, Ask ask);
  // The task was given thread `t` by its walk, or the walk's end (nullopt).
  void given(uint16_t task, const std::optional<Thread>& t);
  // The thread after `id` (or the folders' end: an empty thread inside) as read ahead in this
  // snapshot; nothing when it was not, and the store is to be asked.
  std::optional<std::optional<Thread>> thread_after(uint16_t task, int64_t id);
  // The text at `position`, as read ahead in this snapshot or else from the store.
  std::optional<std::string> text(uint16_t task, uint32_t position);
  // A text taken by text() that the task was not given after all: it asks for it again.
  void give_back(uint16_t task, uint32_t position, std::optional<std::string> body);
  // The positions of the texts of the thread held that the task has still to ask for.
  std::vector<uint32_t> still_wanted(uint16_t task) const;
  // Reads what the task's walk asks next; called once its last answer went out.
  void read_ahead(uint16_t task);
  void forget(uint16_t task) { walks_.erase(task); }

  // The positions of the texts a walk asks for thread `t`: none for a thread it passes over.
  static std::vector<uint32_t> wanted(const Ask& ask, const Thread& t);

 private:
  using Texts = std::unordered_map<uint32_t, std::optional<std::string>>;
  struct Walk {
    Ask ask;
    MailStore::Snapshot snapshot;  // that of what is read ahead
    int64_t holding = 0;           // the thread the task was given last
    std::vector<uint32_t> wanted;  // its texts the task has still to ask for
    int64_t texts_of = 0;          // the thread whose texts `texts` holds
    Texts texts;
    bool next_read = false;  // the thread after `holding` is read ahead, in `next`
    std::optional<Thread> next;
    Texts next_texts;
  };
  // The walk of `task` when what it read ahead is of this snapshot; else what it read is dropped.
  Walk* current(uint16_t task);
  Texts read(const std::vector<uint32_t>& positions);

  MailStore& store_;
  std::map<uint16_t, Walk> walks_;
};

}  // namespace board
