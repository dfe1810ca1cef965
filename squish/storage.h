// The two files of a base as the kit sees them: positioned reads and writes, size, truncation
// and a whole-file lock.  PosixFile is a real file; MemoryFile keeps the bytes in memory (the
// fuzz target and the tests that count I/O use it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace squish {

enum class LockKind { shared, exclusive };

enum class LockResult {
  held,     // granted
  busy,     // another holder kept it for the whole wait
  refused,  // the system refused it
};

// How long a lock that another program holds is waited for.  The lock is tried without
// blocking; after each try that finds it taken, `pause` is asked for a pause (1 ms at first,
// doubling up to `retry_ms`) and answers how long it actually paused; once the pauses add up to
// `limit_ms` the lock is given up as busy.  `pause` lets the caller's host run others meanwhile
// (a pause counts at least 1 ms, whatever it answers); unset, the thread sleeps.
struct LockWait {
  std::function<uint32_t(uint32_t ms)> pause;
  uint32_t limit_ms = 12000;
  uint32_t retry_ms = 10;
};

// What a path names, looked at without asking for its times: a look at a file's times makes the
// system stamp the file's next write finely, and so write its inode again on every write that
// follows (see PosixFile::size).
struct PathLook {
  bool regular = false;  // a regular file
  uint64_t size = 0;
};
// Nothing when there is nothing at `path` or it cannot be looked at (errno tells why).
std::optional<PathLook> look_at(const std::string& path);

// Which file a path or an open file is: its device and inode.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_at(const std::string& path);

class File {
 public:
  virtual ~File() = default;
  // Reads exactly out.size() bytes at `offset`; false on a short read or an error.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> out) = 0;
  virtual bool write_at(uint64_t offset, std::span<const uint8_t> data) = 0;
  // Writes the pieces one after another from `offset`, as one write.
  virtual bool write_pieces_at(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) = 0;
  virtual std::optional<uint64_t> size() = 0;
  virtual bool truncate(uint64_t length) = 0;
  // Waits for the lock as long as the file's LockWait allows.  Locks nest: an inner lock of a
  // step that already holds one only counts (or upgrades a shared one), and only the outermost
  // unlock releases.
  virtual LockResult lock(LockKind kind) = 0;
  virtual void unlock() = 0;
  virtual bool writable() const = 0;
  // The open file's identity; nothing for a file that is no file of the system.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
};

class PosixFile final : public File {
 public:
  enum class Open { read_only, read_write, read_write_create };
  // nullptr when the file cannot be opened; errno tells why.
  static std::unique_ptr<PosixFile> open(const std::string& path, Open how);
  ~PosixFile() override;

  LockWait lock_wait;

  bool read_at(uint64_t offset, std::span<uint8_t> out) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;
  bool write_pieces_at(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override;
  std::optional<uint64_t> size() override;
  bool truncate(uint64_t length) override;
  LockResult lock(LockKind kind) override;
  void unlock() override;
  bool writable() const override { return writable_; }
  std::optional<FileIdentity> identity() override;

 private:
  PosixFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
  LockResult set_lock(short type);
  int fd_;
  bool writable_;
  int depth_ = 0;
  LockKind held_ = LockKind::shared;
};

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes = {}, bool writable = true)
      : bytes_(std::move(bytes)), writable_(writable) {}

  bool read_at(uint64_t offset, std::span<uint8_t> out) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;
  bool write_pieces_at(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override;
  std::optional<uint64_t> size() override {
    ++counters.sizes;
    return bytes_.size();
  }
  bool truncate(uint64_t length) override;
  LockResult lock(LockKind kind) override;
  void unlock() override {
    if (depth_ > 0) --depth_;
  }
  bool writable() const override { return writable_; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // What the kit did to this file, for the tests that bound the I/O of an operation.
  struct Counters {
    uint64_t reads = 0, read_bytes = 0, writes = 0, written_bytes = 0, truncates = 0, locks = 0, sizes = 0;
  };
  Counters counters;
  bool locked() const { return depth_ > 0; }
  // When set, each write or truncation takes one from it, and none succeeds once it is 0: a
  // writer that stops at that point (shared between a base's two files).
  std::shared_ptr<int64_t> write_budget;

 private:
  std::vector<uint8_t> bytes_;
  bool writable_;
  int depth_ = 0;
};

// Holds a lock for one step and releases it at the end of the scope.
class LockGuard {
 public:
  LockGuard(File& f, LockKind kind) : f_(f), result_(f.lock(kind)) {}
  ~LockGuard() {
    if (held()) f_.unlock();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool held() const { return result_ == LockResult::held; }
  LockResult result() const { return result_; }

 private:
  File& f_;
  LockResult result_;
};

}  // namespace squish
