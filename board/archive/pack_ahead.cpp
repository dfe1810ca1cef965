#include "board/archive/pack_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace board {
namespace fs = std::filesystem;

namespace {

size_t slice_size(const DeflateOptions& options) { return std::max(options.slice_bytes, kDeflateWindow); }

// How long the zip writer waits for a slice a worker was deflating when it started: several times
// what a slice's deflate takes, so that only a worker kept off the processor (they run on idle
// cores) costs the writer its own deflate of the slice, and this little more.
constexpr int kLateWaitMs = 100;

}  // namespace

bool AheadSlices::fits(dev_t file_dev, ino_t file_ino, const DeflateOptions& options) const {
  return file_dev == dev && file_ino == ino && slice_size(options) == slice_bytes && options.level == level;
}

std::array<uint8_t, 16> AheadSlices::mac_of(std::span<const uint8_t> input, uint64_t index, bool last,
                                            const std::array<uint8_t, 32>& key) {
  // Poly1305 under a key of its own for each slice and each of its two endings, drawn from the
  // file's random key: no key is used for two slices, and a slice deflated as the file's end is
  // never taken for one that others follow.  Its tags never leave the host and the zip writer, so
  // bytes written over cannot be made to match one; it reads the bytes several times faster than
  // a keyed BLAKE2b.
  static_assert(crypto_kdf_KEYBYTES == 32 && crypto_onetimeauth_KEYBYTES == 32 && crypto_onetimeauth_BYTES == 16);
  std::array<uint8_t, crypto_onetimeauth_KEYBYTES> one_time;
  crypto_kdf_derive_from_key(one_time.data(), one_time.size(), index * 2 + (last ? 1 : 0), "qwkslice", key.data());
  std::array<uint8_t, 16> mac{};
  crypto_onetimeauth(mac.data(), input.data(), input.size(), one_time.data());
  sodium_memzero(one_time.data(), one_time.size());
  return mac;
}

std::optional<std::span<const uint8_t>> AheadSlices::find(uint64_t index, std::span<const uint8_t> input,
                                                         bool last) const {
  if (auto it = slices.find(index); it != slices.end()) {
    if (mac_of(input, index, last, key) != it->second->mac) return std::nullopt;
    return std::span<const uint8_t>(it->second->out);
  }
  auto late_it = late_slots.find(index);
  if (late_it == late_slots.end() || !late) return std::nullopt;
  return late->take(late_it->second, mac_of(input, index, last, key), kLateWaitMs);
}

// The file the workers read, closed when the last of them lets go (a file made anew gets a
// handle of its own, so a worker never reads through a number that names another file).
struct OpenFile {
  int fd;
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() { close(fd); }
};

PackAhead::PackAhead(fs::path file, DeflateOptions options, unsigned threads, bool idle_only, size_t memory_limit)
    : file_(std::move(file)),
      options_(options),
      threads_(std::max(1u, threads)),
      idle_only_(idle_only),
      memory_limit_(memory_limit) {
  if (sodium_init() < 0) return;
  watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watch_fd_ < 0 || stop_fd_ < 0 ||
      inotify_add_watch(watch_fd_, file_.parent_path().c_str(),
                        IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE) < 0) {
    if (watch_fd_ >= 0) close(watch_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    watch_fd_ = stop_fd_ = -1;
    return;
  }
  current_ = std::make_shared<AheadSlices>();
  watcher_ = std::thread([this] { watch(); });
}

PackAhead::~PackAhead() {
  if (watch_fd_ < 0) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = write(stop_fd_, &one, sizeof one);
  watcher_.join();
  for (auto& t : workers_) t.join();
  {
    std::lock_guard lock(mutex_);
    give_up_late();
  }
  close(watch_fd_);
  close(stop_fd_);
}

std::shared_ptr<const AheadSlices> PackAhead::slices() const {
  std::lock_guard lock(mutex_);
  if (!current_) return nullptr;
  return std::make_shared<AheadSlices>(*current_);
}

std::shared_ptr<const AheadSlices> PackAhead::hand_over() {
  std::lock_guard lock(mutex_);
  if (!current_) return nullptr;
  auto copy = std::make_shared<AheadSlices>(*current_);
  if (running_.empty() || stopping_) return copy;
  // The writer waits for a running slice only when its worker may leave the idle cores for the
  // time being (raising a thread's priority may be refused): on an idle core alone it would wait
  // behind the writer's own threads.
  std::vector<Running*> waited;
  for (Running& r : running_) {
    if (r.generation != generation_ || copy->late_slots.count(r.index) != 0 || copy->slices.count(r.index) != 0)
      continue;
    sched_param normal{};
    if (idle_only_ && !r.raised && pthread_setschedparam(r.thread, SCHED_OTHER, &normal) != 0) continue;
    r.raised = idle_only_;
    copy->late_slots[r.index] = waited.size();
    waited.push_back(&r);
  }
  if (waited.empty()) return copy;
  auto late = LateSlices::make(waited.size(), copy->slice_bytes);
  if (!late) {
    copy->late_slots.clear();  // the writer deflates them itself
    return copy;
  }
  for (size_t slot = 0; slot < waited.size(); ++slot) handed_.push_back({waited[slot]->index, late, slot});
  copy->late = std::move(late);
  return copy;
}

void PackAhead::give_up_late() {
  for (const Handed& h : handed_) h.late->give_up(h.slot);
  handed_.clear();
}

void PackAhead::watch() {
  look(true);
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd fds[2] = {{watch_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    // Every event of the folder is taken at once, and those of the next moment with them (the
    // door writes a few KiB at a time): one look at the file answers them all.
    pollfd stop = {stop_fd_, POLLIN, 0};
    if (poll(&stop, 1, 2) > 0) return;
    bool made_anew = false, closed = false;
    ssize_t got;
    while ((got = read(watch_fd_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if ((e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)) && e->len > 0 &&
            file_.filename() == e->name)
          made_anew = true;
        if ((e->mask & IN_CLOSE_WRITE) && e->len > 0 && file_.filename() == e->name) closed = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    // A close may be an earlier file's, where the name was made anew in between: the new file's
    // last slice then goes ahead again once it grows.
    look(made_anew, closed);
  }
}

void PackAhead::look(bool made_anew, bool closed) {
  int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  std::lock_guard lock(mutex_);
  const size_t slice = slice_size(options_);
  bool same = !made_anew && fd >= 0 && current_->slice_bytes != 0 && current_->dev == st.st_dev &&
              current_->ino == st.st_ino && uint64_t(st.st_size) >= size_;
  if (!same) {
    // Not there, another file, or cut short: what was deflated is of no use any more.
    auto fresh = std::make_shared<AheadSlices>();
    if (fd >= 0) {
      fresh->dev = st.st_dev;
      fresh->ino = st.st_ino;
      fresh->slice_bytes = slice;
      fresh->level = options_.level;
      randombytes_buf(fresh->key.data(), fresh->key.size());
    }
    current_ = std::move(fresh);
    ++generation_;
    give_up_late();
    queue_.clear();
    queued_to_ = 0;
    last_at_ = 0;
    held_ = 0;
    if (fd >= 0) {
      file_handle_ = std::make_shared<OpenFile>(fd);
      fd = -1;
    } else {
      file_handle_.reset();
    }
  }
  if (fd >= 0) close(fd);
  if (!file_handle_) return;
  size_ = uint64_t(st.st_size);
  if (last_at_ != 0 && size_ > last_at_) {
    // Closed and written again (the door closes the file between its parts): the slice taken as
    // the last one is one that others follow after all, and goes ahead again as such.
    queued_to_ = (last_at_ - 1) / slice;
    last_at_ = 0;
    if (auto it = current_->slices.find(queued_to_); it != current_->slices.end()) {
      held_ -= std::min(held_, it->second->out.size());
      current_->slices.erase(it);
    }
  }
  // A slice is taken once the file reaches a slice past its end: the header block the door writes
  // back after a message's text lies that far behind at most, but for the longest messages.
  while ((queued_to_ + 2) * slice <= size_ && held_ < memory_limit_) queue_.push_back({queued_to_++});
  // Closed after its last write, the file is taken to end where it does: the slice before the
  // last goes ahead, and the last one too, deflated as the file's end.  Should the file grow
  // after all, the zip writer deflates those two itself (the last one was no last one then).
  if (closed && held_ < memory_limit_) {
    if ((queued_to_ + 1) * slice < size_) queue_.push_back({queued_to_++});
    if (queued_to_ * slice < size_) {
      queue_.push_back({queued_to_++, size_});
      last_at_ = size_;
    }
  }
  if (queue_.empty()) return;
  if (workers_.size() < threads_) workers_.emplace_back([this] { work(); });
  wake_.notify_all();
}

void PackAhead::work() {
  // Idle cores only: the door and the host's loop always go first.
  sched_param none{};
  if (idle_only_) pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  SliceDeflater deflater(options_.level);
  const size_t slice_bytes = slice_size(options_);
  for (;;) {
    uint64_t index, last_at, generation;
    std::shared_ptr<OpenFile> file;
    std::array<uint8_t, 32> key;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      index = queue_.front().index;
      last_at = queue_.front().last_at;
      queue_.pop_front();
      generation = generation_;
      file = file_handle_;
      key = current_->key;
      running_.push_back({index, generation, pthread_self()});
    }
    // Read as a slice that others follow, whatever the file's length now, or as the last one
    // when it was queued as such.
    Slice slice;
    const bool last = last_at != 0;
    deflater.run(file->fd, last ? last_at : (index + 1) * slice_bytes + 1, slice_bytes, index, slice);
    auto done = std::make_shared<AheadSlices::Done>();
    if (!slice.failed) {
      done->mac = AheadSlices::mac_of(deflater.input(), index, last, key);
      done->out = std::move(slice.out);
    }
    std::lock_guard lock(mutex_);
    auto mine = std::find_if(running_.begin(), running_.end(), [](const Running& r) {
      return pthread_equal(r.thread, pthread_self());
    });
    if (mine != running_.end()) {
      // Back on the idle cores once the writer has what it waited for.
      if (mine->raised) pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
      running_.erase(mine);
    }
    if (stopping_ || generation != generation_) continue;
    // Deflated as the file's end, which it is no more: the writer could not take it.
    if (last && size_ > last_at) slice.failed = true;
    // The zip writer that waits for this slice takes it from its slot (or deflates it itself).
    std::erase_if(handed_, [&](const Handed& h) {
      if (h.index != index) return false;
      if (slice.failed) h.late->give_up(h.slot);
      else h.late->put(h.slot, done->out, done->mac);
      return true;
    });
    if (slice.failed) continue;
    held_ += done->out.size();
    current_->slices[index] = std::move(done);
  }
}

}  // namespace board
