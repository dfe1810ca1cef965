#include "board/data/walk_ahead.h"

#include <algorithm>

namespace board {

namespace {

uint32_t stamp(uint16_t day, uint16_t time) { return uint32_t(day) << 16 | time; }

// A thread keeps 99 responses; the record that the task reads holds entries 0 to 99.
constexpr uint16_t kLastEntry = 99;

}  // namespace

std::vector<uint32_t> WalkAhead::wanted(const Ask& ask, const Thread& t) {
  if (t.folder > 63 || !(ask.folders >> t.folder & 1) || stamp(t.date, t.time) <= ask.since) return {};
  // An entry past the posts stored is an empty one in the record: position 0, never new.
  auto post = [&](size_t j) { return j < t.posts.size() ? t.posts[j] : Post{}; };
  std::vector<uint32_t> positions = {post(0).text_position};
  for (uint16_t j = 1; j <= t.responses && j <= kLastEntry; ++j)
    if (stamp(post(j).date, post(j).time) > ask.since) positions.push_back(post(j).text_position);
  return positions;
}

void WalkAhead::begin(uint16_t task, Ask ask) {
  walks_[task] = Walk{};
  walks_[task].ask = ask;
}

void WalkAhead::given(uint16_t task, const std::optional<Thread>& t) {
  auto it = walks_.find(task);
  if (it == walks_.end()) return;
  if (!t) {
    walks_.erase(it);  // the walk is over
    return;
  }
  Walk& w = it->second;
  w.holding = t->id;
  w.wanted = wanted(w.ask, *t);
  if (w.texts_of != t->id) {
    w.texts.clear();
    w.texts_of = 0;
  }
  w.next_read = false;
  w.next.reset();
  w.next_texts.clear();
}

WalkAhead::Walk* WalkAhead::current(uint16_t task) {
  auto it = walks_.find(task);
  if (it == walks_.end()) return nullptr;
  Walk& w = it->second;
  const MailStore::Snapshot now = store_.snapshot();
  if (w.snapshot != now || now.transaction == 0) {
    w.snapshot = now;
    w.texts.clear();
    w.texts_of = 0;
    w.next_read = false;
    w.next.reset();
    w.next_texts.clear();
  }
  return &w;
}

std::optional<std::optional<Thread>> WalkAhead::thread_after(uint16_t task, int64_t id) {
  Walk* w = current(task);
  if (!w || !w->next_read || w->holding != id) return std::nullopt;
  w->texts = std::move(w->next_texts);
  w->next_texts.clear();
  w->texts_of = w->next ? w->next->id : 0;
  w->next_read = false;
  return std::move(w->next);
}

std::optional<std::string> WalkAhead::text(uint16_t task, uint32_t position) {
  Walk* w = current(task);
  if (!w) return store_.read_text(position);
  if (auto at = std::find(w->wanted.begin(), w->wanted.end(), position); at != w->wanted.end()) w->wanted.erase(at);
  auto it = w->texts.find(position);
  if (it == w->texts.end()) return store_.read_text(position);
  std::optional<std::string> body = std::move(it->second);
  w->texts.erase(it);
  return body;
}

void WalkAhead::give_back(uint16_t task, uint32_t position, std::optional<std::string> body) {
  Walk* w = current(task);
  if (!w) return;
  w->wanted.insert(w->wanted.begin(), position);
  if (w->snapshot.transaction != 0) w->texts.emplace(position, std::move(body));
}

std::vector<uint32_t> WalkAhead::still_wanted(uint16_t task) const {
  auto it = walks_.find(task);
  return it == walks_.end() ? std::vector<uint32_t>{} : it->second.wanted;
}

WalkAhead::Texts WalkAhead::read(const std::vector<uint32_t>& positions) {
  Texts texts;
  for (uint32_t p : positions) texts.emplace(p, store_.read_text(p));
  return texts;
}

void WalkAhead::read_ahead(uint16_t task) {
  Walk* w = current(task);
  // Without a read transaction every read is a snapshot of its own: nothing would keep.
  if (!w || w->snapshot.transaction == 0) return;
  if (!w->wanted.empty()) {
    // The task asks for the texts of the thread it holds next.
    if (w->texts_of != w->holding) {
      w->texts = read(w->wanted);
      w->texts_of = w->holding;
    }
    return;
  }
  if (w->next_read) return;
  // It has them all (or takes nothing of this thread): the thread after it comes next.
  w->next = store_.thread_after(w->holding);
  w->next_texts = w->next ? read(wanted(w->ask, *w->next)) : Texts{};
  w->next_read = true;
}

}  // namespace board
