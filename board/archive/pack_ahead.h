// Deflating ahead of the packer.
//
// While a door collects a packet, its messages.dat grows a block at a time, and the zip line
// that packs it comes only when the collection has ended: deflating it is then most of the
// wait.  While a node's door runs, the host watches that file and deflates each slice that is
// written (and a slice beyond it, since the door writes a message's header block after its
// text), on cores the door leaves idle, exactly as the zip writer slices it.  The zip writer
// takes a slice from here only when the bytes it reads now, the slice and the 32 KiB priming it,
// are the bytes deflated then (a keyed hash of them); any other slice it deflates itself.  A
// file written over, cut short or made anew costs only the time spent ahead.  A slice still being
// deflated when the zip writer starts is waited for by the writer, not deflated twice.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/archive/late_slices.h"
#include "board/archive/parallel_deflate.h"

namespace board {

struct OpenFile;

// What has been deflated ahead of one file: a copy the zip writer reads, never changed.
class AheadSlices final : public DeflatedBefore {
 public:
  struct Done {
    std::array<uint8_t, 16> mac{};  // keyed hash of the slice's input
    std::vector<uint8_t> out;
  };

  dev_t dev = 0;
  ino_t ino = 0;
  size_t slice_bytes = 0;
  int level = 0;
  std::array<uint8_t, 32> key{};
  std::map<uint64_t, std::shared_ptr<const Done>> slices;
  // Slices a worker was deflating when these were handed over: the slot of each in `late`.
  std::shared_ptr<LateSlices> late;
  std::map<uint64_t, size_t> late_slots;

  // Whether these slices were cut from this file with these options.
  bool fits(dev_t file_dev, ino_t file_ino, const DeflateOptions& options) const;
  std::optional<std::span<const uint8_t>> find(uint64_t index, std::span<const uint8_t> input,
                                               bool last) const override;
  bool has(uint64_t index) const override { return slices.count(index) != 0 || late_slots.count(index) != 0; }
  size_t waited() const override { return late ? late_slots.size() : 0; }
  // The keyed hash of slice `index`'s input, and of whether it was deflated as the file's last.
  static std::array<uint8_t, 16> mac_of(std::span<const uint8_t> input, uint64_t index, bool last,
                                        const std::array<uint8_t, 32>& key);
};

class PackAhead {
 public:
  // Watches `file` (it need not be there yet; its folder must) until the object goes.  `threads`
  // deflate at most, and with `idle_only` only when nothing else wants the processor;
  // `memory_limit` is the most deflate data kept, after which nothing more is deflated ahead.
  PackAhead(std::filesystem::path file, DeflateOptions options, unsigned threads, bool idle_only = true,
            size_t memory_limit = 64u << 20);
  ~PackAhead();
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;

  // The slices deflated so far.
  std::shared_ptr<const AheadSlices> slices() const;
  // The same for the zip writer, taken just before its process is forked: the slices the
  // workers are deflating now come to it through shared memory (late_slices.h) when done.
  std::shared_ptr<const AheadSlices> hand_over();
  // Whether the watch runs (the folder could be watched).
  bool watching() const { return watch_fd_ >= 0; }

 private:
  void watch();
  // The file as it is now: what to deflate, what to forget (all of it when the name was made,
  // removed or renamed since the last look).
  // `closed`: the file was closed after a write; its end is taken to be final (the last slice,
  // and the one before it, go ahead too).
  void look(bool made_anew, bool closed = false);
  void work();
  // Gives up the slots of slices handed over that are still running (the lock held).
  void give_up_late();

  const std::filesystem::path file_;
  const DeflateOptions options_;
  const unsigned threads_;
  const bool idle_only_;
  const size_t memory_limit_;
  int watch_fd_ = -1;
  int stop_fd_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::shared_ptr<OpenFile> file_handle_;  // the file as last opened (the workers read it)
  uint64_t generation_ = 0;   // counts the files seen: a slice of an earlier one is dropped
  uint64_t size_ = 0;         // its size at the last look
  uint64_t queued_to_ = 0;    // slices [0, queued_to_) were queued or done
  struct Queued {
    uint64_t index;
    uint64_t last_at = 0;  // for the file's last slice: the file's size, which ends it
  };
  std::deque<Queued> queue_;
  uint64_t last_at_ = 0;      // the size a slice was queued as the file's last for (0: none)
  size_t held_ = 0;           // deflate data kept
  std::shared_ptr<AheadSlices> current_;  // copied on write: readers keep what they were given
  struct Running {
    uint64_t index;
    uint64_t generation;
    pthread_t thread;
    bool raised = false;  // put on the normal priority: the zip writer waits for its slice
  };
  std::vector<Running> running_;  // the slices the workers deflate now
  struct Handed {
    uint64_t index;
    std::shared_ptr<LateSlices> late;
    size_t slot;
  };
  std::vector<Handed> handed_;  // slots of running slices handed over, waiting for their result

  std::thread watcher_;
  std::vector<std::thread> workers_;
};

}  // namespace board
