#include "board/archive/parallel_deflate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace board {
namespace {

constexpr uint64_t kCheckingThreads = 4;  // threads beside those that deflate, for the slices taken from before

// Reads exactly `n` bytes at `offset`; false at an error or an early end of the file.
bool read_at(int fd, uint8_t* to, size_t n, uint64_t offset, std::string& why) {
  while (n > 0) {
    ssize_t got = pread(fd, to, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      why = got < 0 ? std::strerror(errno) : "the file became shorter while it was read";
      return false;
    }
    to += got;
    n -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

}  // namespace

SliceDeflater::SliceDeflater(int level) : level_(level) {}

SliceDeflater::~SliceDeflater() {
  if (ok_) deflateEnd(&z_);
}

bool SliceDeflater::ready() {
  if (!ok_ && !tried_) {
    tried_ = true;
    ok_ = deflateInit2(&z_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  return ok_;
}

void SliceDeflater::fail(Slice& slice, const std::string& why) {
  slice.failed = true;
  slice.error = why;
}

void SliceDeflater::run(int fd, uint64_t size, size_t slice_bytes, uint64_t index, Slice& slice,
                        const DeflatedBefore* before) {
  uint64_t start = index * slice_bytes;
  size_t length = size_t(std::min<uint64_t>(slice_bytes, size - start));
  size_t prime = size_t(std::min<uint64_t>(kDeflateWindow, start));
  bool last = start + length == size;
  slice.length = length;
  in_.resize(prime + length);
  if (!read_at(fd, in_.data(), prime + length, start - prime, slice.error)) return fail(slice, slice.error);
  slice.crc = uint32_t(crc32(0, in_.data() + prime, uInt(length)));
  if (before) {
    if (auto done = before->find(index, in_, last)) {
      slice.out.assign(done->begin(), done->end());
      slice.reused = true;
      return;
    }
  }
  if (!ready() || deflateReset(&z_) != Z_OK) return fail(slice, "zlib could not start");
  if (prime > 0 && deflateSetDictionary(&z_, in_.data(), uInt(prime)) != Z_OK)
    return fail(slice, "zlib took no dictionary");
  slice.out.resize(deflateBound(&z_, uLong(length)) + 16);
  z_.next_in = in_.data() + prime;
  z_.avail_in = uInt(length);
  size_t used = 0;
  for (;;) {
    z_.next_out = slice.out.data() + used;
    z_.avail_out = uInt(slice.out.size() - used);
    int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    used = slice.out.size() - z_.avail_out;
    if (rc == Z_STREAM_ERROR) return fail(slice, "zlib failed");
    if (last ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) break;
    slice.out.resize(slice.out.size() * 2);
  }
  slice.out.resize(used);
}

DeflateResult deflate_parallel(int fd, uint64_t size, const std::function<bool(const uint8_t*, size_t)>& sink,
                               const DeflateOptions& options) {
  DeflateResult result;
  size_t slice_bytes = std::max<size_t>(options.slice_bytes, kDeflateWindow);
  uint64_t slices = size == 0 ? 1 : (size + slice_bytes - 1) / slice_bytes;
  unsigned threads = options.threads ? options.threads : std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
  threads = unsigned(std::min<uint64_t>(threads, slices));

  // The order the slices are taken in.  The slices deflated before are only read and checked,
  // which is quick; those that must be deflated here (the file's end, mostly, which the door
  // wrote last) go first, so that their deflate runs beside the checks instead of after them.
  // They are held until their turn, and only so many of them: past that, the order is the file's.
  std::vector<uint64_t> order, rest;
  uint64_t first_taken = 0;  // order[0, first_taken) may be taken at any time
  if (options.before && threads > 1) {
    for (uint64_t index = 0; index < slices; ++index)
      (index + 1 == slices || !options.before->has(index) ? order : rest).push_back(index);
    // A slice deflated before is only read and checked: a few threads do that for all of them
    // faster than many, which mostly wait on one another; a slice to deflate, or one that may be
    // waited for, gets a thread of its own, as far as the cores go.
    threads = unsigned(std::min<uint64_t>(threads, order.size() + options.before->waited() + kCheckingThreads));
  }
  const uint64_t window = uint64_t(threads) * 2;  // slices in order held at a time
  if (!order.empty()) {
    if (order.size() <= window && !rest.empty()) {
      first_taken = order.size();
      order.insert(order.end(), rest.begin(), rest.end());
    } else {
      order.clear();
    }
  }
  if (order.empty())
    for (uint64_t index = 0; index < slices; ++index) order.push_back(index);

  std::map<uint64_t, Slice> finished;  // deflated, not yet handed to the sink
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;       // the next position in `order` a worker takes
  uint64_t written = 0;  // slices handed to the sink
  bool stop = false;

  auto may_take = [&] { return next < first_taken || order[next] < written + window; };
  auto work = [&] {
    SliceDeflater deflater(options.level);
    for (;;) {
      uint64_t index;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= order.size() || may_take(); });
        if (stop || next >= order.size()) return;
        index = order[next++];
      }
      Slice slice;
      deflater.run(fd, size, slice_bytes, index, slice, options.before);
      slice.done = true;
      {
        std::lock_guard lock(mutex);
        finished[index] = std::move(slice);
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  if (threads > 1)
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);

  std::unique_ptr<SliceDeflater> own;  // one thread: the slices are deflated here, in turn
  if (threads == 1) own = std::make_unique<SliceDeflater>(options.level);
  uint32_t crc = 0;
  for (uint64_t index = 0; index < slices; ++index) {
    Slice slice;
    if (own) {
      own->run(fd, size, slice_bytes, index, slice, options.before);
    } else {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return finished.count(index) != 0; });
      auto it = finished.find(index);
      slice = std::move(it->second);
      finished.erase(it);
    }
    bool ok = !slice.failed;
    if (!ok) result.error = slice.error;
    if (ok && !slice.out.empty() && !sink(slice.out.data(), slice.out.size())) {
      ok = false;
      result.error = "the deflate output could not be written";
    }
    {
      std::lock_guard lock(mutex);
      written = index + 1;
      if (!ok) stop = true;
    }
    changed.notify_all();
    if (!ok) break;
    crc = uint32_t(crc32_combine(crc, slice.crc, z_off_t(slice.length)));
    result.in_bytes += slice.length;
    result.out_bytes += slice.out.size();
    if (slice.reused) ++result.reused;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  for (auto& t : workers) t.join();
  result.crc = crc;
  result.ok = result.error.empty() && result.in_bytes == size;
  return result;
}

}  // namespace board
