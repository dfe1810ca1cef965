#include "board/archive/zip_writer.h"

#include "board/archive/pack_ahead.h"
#include "board/archive/zip_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHeldInMemory = 8 * 1024 * 1024;  // deflate data of all entries kept in memory at most

// One file of the line, ready for the archive.
struct Entry {
  std::string path;
  std::string name;
  uint64_t size = 0;
  time_t mtime = 0;
  mode_t mode = 0644;
  dev_t dev = 0;
  ino_t ino = 0;
  bool stored = false;
  uint32_t crc = 0;
  uint64_t deflated = 0;
  std::vector<uint8_t> held;  // the deflate data, when it is small
  int spool = -1;             // else the unnamed file that holds it
  ~Entry() {
    if (spool >= 0) close(spool);
  }
};

// An unnamed file in `dir` (or, where the file system cannot make one, a named one removed at once).
int unnamed_file(const fs::path& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = (dir / ".zipXXXXXX").string();
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

// The libzip source of an entry's finished deflate data: it states method, sizes and CRC, so
// libzip takes the bytes as they are.
struct DeflatedReader {
  const Entry* entry;
  uint64_t at = 0;
  zip_error_t error;
};

zip_int64_t deflated_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<DeflatedReader*>(user);
  const Entry& e = *r->entry;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      r->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      uint64_t left = e.deflated - r->at;
      size_t n = size_t(std::min<uint64_t>(left, len));
      if (n == 0) return 0;
      if (e.spool < 0) {
        std::memcpy(data, e.held.data() + r->at, n);
      } else {
        ssize_t got = pread(e.spool, data, n, off_t(r->at));
        if (got <= 0) {
          zip_error_set(&r->error, ZIP_ER_READ, got < 0 ? errno : EIO);
          return -1;
        }
        n = size_t(got);
      }
      r->at += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = e.size;
      st->comp_size = e.deflated;
      st->crc = e.crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = e.mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&r->error);
      delete r;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// zip's figure: how much smaller the entry is, in whole percent (rounded).
int percent_saved(uint64_t size, uint64_t packed) {
  if (size == 0 || packed >= size) return 0;
  return int((200 * (size - packed) / size + 1) / 2);
}

// Opens the file of `e` and takes its size, time and mode; -1 with `why` set when it cannot be read.
int open_entry(Entry& e, std::string& why) {
  int fd = open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    close(fd);
    return -1;
  }
  e.size = uint64_t(st.st_size);
  e.mtime = st.st_mtime;
  e.mode = st.st_mode & 07777;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  return fd;
}

// Deflates the file of `e` (not empty) into `sink`, taking the slices deflated ahead of it that fit.
DeflateResult deflate_entry(int fd, const Entry& e, DeflateOptions options, const AheadSlices* ahead,
                            const std::function<bool(const uint8_t*, size_t)>& sink) {
  if (ahead && ahead->fits(e.dev, e.ino, options)) options.before = ahead;
  return deflate_parallel(fd, e.size, sink, options);
}

// Deflates the file into `e`; false with `why` set when it cannot be read.
bool prepare(Entry& e, const fs::path& spool_dir, size_t& held_total, DeflateOptions options,
             const AheadSlices* ahead, std::string& why) {
  int fd = open_entry(e, why);
  if (fd < 0) return false;
  if (e.size == 0) {
    e.stored = true;
    close(fd);
    return true;
  }
  bool spool_failed = false;
  auto sink = [&](const uint8_t* p, size_t n) {
    if (e.spool < 0 && held_total + n <= kHeldInMemory) {
      e.held.insert(e.held.end(), p, p + n);
      held_total += n;
      return true;
    }
    if (e.spool < 0) {
      e.spool = unnamed_file(spool_dir);
      if (e.spool < 0 || !write_all(e.spool, e.held.data(), e.held.size())) return !(spool_failed = true);
      held_total -= e.held.size();
      std::vector<uint8_t>().swap(e.held);
    }
    return write_all(e.spool, p, n) || !(spool_failed = true);
  };
  DeflateResult r = deflate_entry(fd, e, options, ahead, sink);
  close(fd);
  if (!r.ok) {
    why = spool_failed ? std::string("no room for its deflate data: ") + std::strerror(errno) : r.error;
    return false;
  }
  e.crc = r.crc;
  e.deflated = r.out_bytes;
  if (e.deflated >= e.size) {
    // Deflate does not shrink it: the entry is stored, and its deflate data is not needed.
    e.stored = true;
    held_total -= e.held.size();
    std::vector<uint8_t>().swap(e.held);
    if (e.spool >= 0) close(e.spool);
    e.spool = -1;
  }
  return true;
}

// Names the entry of the file at `path` by the file's own name; false, with zip's warning, when
// there is no such file.
bool name_entry(Entry& e, const std::string& path, std::FILE* out) {
  e.path = path;
  e.name = fs::path(path).filename().string();
  std::error_code ec;
  if (!e.name.empty() && fs::exists(path, ec)) return true;
  std::fprintf(out, "\tzip warning: name not matched: %s\n", path.c_str());
  return false;
}

void print_added(std::FILE* out, bool replacing, const Entry& e) {
  std::fprintf(out, "%s %s (%s %d%%)\n", replacing ? "updating:" : "  adding:", e.name.c_str(),
               e.stored ? "stored" : "deflated", e.stored ? 0 : percent_saved(e.size, e.deflated));
  std::fflush(out);
}

// The end of a run that added no file: zip's own words and status (18 when a file could not be
// read, 12 when there was nothing to add).
int nothing_to_do(std::FILE* out, const std::string& archive, bool unreadable) {
  std::fprintf(out, "\nzip error: Nothing to do! (%s)\n", archive.c_str());
  std::fflush(out);
  return unreadable ? 18 : 12;
}

// The end of a run whose archive is written: 0, or zip's warning and 18 when a file was passed
// over as unreadable.
int finished(std::FILE* out, bool unreadable) {
  std::fflush(out);
  if (!unreadable) return 0;
  std::fprintf(out, "\tzip warning: Not all files were readable\n");
  std::fflush(out);
  return 18;
}

// Whether the archive is made anew and can be written as its entries come (zip_stream.h): it is
// not there, and its names are plain and distinct (libzip handles the rest: an archive to add
// to, an entry replaced, names to encode).
bool streams(const std::string& archive, const std::vector<std::string>& files) {
  struct stat st {};
  if (lstat(archive.c_str(), &st) == 0 || errno != ENOENT) return false;
  std::set<std::string> names;
  for (const std::string& path : files) {
    std::string name = fs::path(path).filename().string();
    if (!names.insert(name).second) return false;
    for (unsigned char c : name)
      if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Copies the `size` bytes of `fd` into the open entry of `zip`; their CRC-32, or nothing when
// the file ends early or cannot be read.
std::optional<uint32_t> store(int fd, uint64_t size, ZipStream& zip, std::string& why) {
  std::vector<uint8_t> buffer(std::min<uint64_t>(size, 1 << 20));
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  for (uint64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<uint64_t>(buffer.size(), size - at));
    ssize_t got = pread(fd, buffer.data(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      why = got < 0 ? std::strerror(errno) : "the file became shorter while it was read";
      return std::nullopt;
    }
    crc = uint32_t(crc32(crc, buffer.data(), uInt(got)));
    if (!zip.put(buffer.data(), size_t(got))) return std::nullopt;
    at += uint64_t(got);
  }
  return crc;
}

// A file of one slice, deflated on a thread of its own from the writer's start, beside the files
// before it: after a large file, the small ones each took a thread in turn at the writer's end.
struct EarlyDeflate {
  Entry e;                    // size, time and mode as the file was opened
  int fd = -1;                // open until the file's turn (its bytes are stored from it if need be)
  std::string why;            // why it could not be opened
  std::vector<uint8_t> data;  // its deflate data
  DeflateResult r;
  EarlyDeflate() = default;
  EarlyDeflate(EarlyDeflate&& o) noexcept
      : fd(std::exchange(o.fd, -1)), why(std::move(o.why)), data(std::move(o.data)), r(std::move(o.r)) {
    e.path = std::move(o.e.path);
    e.size = o.e.size;
    e.mtime = o.e.mtime;
    e.mode = o.e.mode;
  }
  EarlyDeflate& operator=(EarlyDeflate&&) = delete;
  ~EarlyDeflate() {
    if (fd >= 0) close(fd);
  }
};

EarlyDeflate deflate_early(const std::string& path, DeflateOptions options) {
  EarlyDeflate x;
  x.e.path = path;
  x.fd = open_entry(x.e, x.why);
  if (x.fd < 0 || x.e.size == 0) return x;
  options.threads = 1;
  x.r = deflate_parallel(x.fd, x.e.size, [&](const uint8_t* p, size_t n) {
    x.data.insert(x.data.end(), p, p + n);
    return true;
  }, options);
  return x;
}

// A new archive, written as its entries come.
int write_new(const std::string& archive, const std::vector<std::string>& files, std::FILE* out,
              const DeflateOptions& options, const AheadSlices* ahead) {
  std::string why;
  auto zip = ZipStream::create(archive, why);
  if (!zip) {
    std::fprintf(out, "\nzip error: could not open %s: %s\n", archive.c_str(), why.c_str());
    std::fflush(out);
    return 15;
  }
  auto give_up = [&] {
    std::fprintf(out, "\nzip error: cannot write the archive: %s (%s)\n", zip->error().c_str(), archive.c_str());
    std::fflush(out);
    return 15;
  };
  const uint64_t slice = std::max(options.slice_bytes, kDeflateWindow);
  std::vector<std::future<EarlyDeflate>> early(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat st {};
    if (stat(files[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || uint64_t(st.st_size) > slice)
      continue;
    try {
      early[i] = std::async(std::launch::async, deflate_early, files[i], options);
    } catch (const std::system_error&) {
      // No thread for it: it is deflated in its turn.
    }
  }
  size_t added = 0;
  bool unreadable = false;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    Entry e;
    if (!name_entry(e, path, out)) continue;
    std::optional<EarlyDeflate> done;
    if (early[i].valid()) done.emplace(early[i].get());
    int fd = -1;
    if (done) {
      fd = std::exchange(done->fd, -1);
      why = done->why;
      e.size = done->e.size;
      e.mtime = done->e.mtime;
      e.mode = done->e.mode;
    } else {
      fd = open_entry(e, why);
    }
    if (fd >= 0 && !zip->begin(e.name, e.mtime, e.mode, e.size)) {
      close(fd);
      return give_up();
    }
    bool read = fd >= 0;
    if (read && e.size > 0) {
      DeflateResult r;
      if (done) {
        r = done->r;
        if (r.ok && !zip->put(done->data.data(), done->data.size())) r.ok = false;
      } else {
        r = deflate_entry(fd, e, options, ahead, [&](const uint8_t* p, size_t n) { return zip->put(p, n); });
      }
      e.crc = r.crc;
      e.deflated = r.out_bytes;
      if (!zip->error().empty()) {
        close(fd);
        return give_up();
      }
      read = r.ok;
      why = r.error;
      if (read && e.deflated >= e.size) {
        // Deflate does not shrink it: the file's own bytes take the place of its deflate data.
        zip->restart();
        e.stored = true;
        auto crc = store(fd, e.size, *zip, why);
        if (!zip->error().empty()) {
          close(fd);
          return give_up();
        }
        read = crc.has_value();
        if (read) e.crc = *crc;
      }
    } else {
      e.stored = true;
    }
    if (fd >= 0) close(fd);
    if (!read) {
      if (fd >= 0) zip->drop();
      std::fprintf(out, "\tzip warning: could not open for reading: %s (%s)\n", path.c_str(), why.c_str());
      unreadable = true;
      continue;
    }
    if (!zip->end(e.stored, e.crc)) return give_up();
    ++added;
    print_added(out, false, e);
  }
  if (added == 0) {
    zip.reset();
    return nothing_to_do(out, archive, unreadable);
  }
  if (!zip->commit()) return give_up();
  return finished(out, unreadable);
}

}  // namespace

int run_zip_writer(const std::vector<std::string>& argv, std::FILE* names, std::FILE* out,
                   const DeflateOptions& options, const AheadSlices* ahead) {
  std::string archive;
  std::vector<std::string> files;
  bool from_list = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-@") from_list = true;
    else if (!argv[i].empty() && argv[i][0] == '-') continue;  // -j: names go in without their paths anyway
    else if (archive.empty()) archive = argv[i];
    else files.push_back(argv[i]);
  }
  if (archive.empty()) {
    std::fprintf(out, "zip error: no archive named\n");
    return 16;
  }
  if (from_list && names) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, names)) > 0) {
      std::string name(line, size_t(n));
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (!name.empty()) files.push_back(name);
    }
    std::free(line);
  }

  if (streams(archive, files)) return write_new(archive, files, out, options, ahead);

  fs::path spool_dir = fs::path(archive).parent_path();
  if (spool_dir.empty()) spool_dir = ".";
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE, &error);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    bool no_zip = error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS;
    if (no_zip)
      std::fprintf(out, "\nzip error: Zip file structure invalid (%s)\n", archive.c_str());
    else
      std::fprintf(out, "\nzip error: could not open %s: %s\n", archive.c_str(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    std::fflush(out);
    return no_zip ? 3 : 15;
  }
  auto give_up = [&](const std::string& why) {
    std::fprintf(out, "\nzip error: %s (%s)\n", why.c_str(), archive.c_str());
    std::fflush(out);
    zip_discard(za);
    return 15;
  };

  std::vector<std::unique_ptr<Entry>> entries;  // outlive the archive's sources, which read them
  size_t held_total = 0;
  bool unreadable = false;
  for (const std::string& path : files) {
    auto owned = std::make_unique<Entry>();
    Entry& e = *owned;
    if (!name_entry(e, path, out)) continue;
    std::string why;
    if (!prepare(e, spool_dir, held_total, options, ahead, why)) {
      std::fprintf(out, "\tzip warning: could not open for reading: %s (%s)\n", path.c_str(), why.c_str());
      unreadable = true;
      continue;
    }
    entries.push_back(std::move(owned));
    zip_source_t* src = nullptr;
    if (e.stored) {
      src = zip_source_file(za, e.path.c_str(), 0, 0);  // length 0: to the end
    } else {
      auto* reader = new DeflatedReader{&e, 0, {}};
      zip_error_init(&reader->error);
      src = zip_source_function(za, deflated_source, reader);
      if (!src) {
        zip_error_fini(&reader->error);
        delete reader;
      }
    }
    if (!src) return give_up(std::string("cannot add ") + e.name + ": " + zip_strerror(za));
    zip_int64_t at = zip_name_locate(za, e.name.c_str(), 0);
    bool replacing = at >= 0;
    if (replacing) {
      if (zip_file_replace(za, zip_uint64_t(at), src, 0) != 0) {
        zip_source_free(src);
        return give_up(std::string("cannot replace ") + e.name + ": " + zip_strerror(za));
      }
    } else {
      at = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_GUESS);
      if (at < 0) {
        zip_source_free(src);
        return give_up(std::string("cannot add ") + e.name + ": " + zip_strerror(za));
      }
    }
    auto index = zip_uint64_t(at);
    if (zip_set_file_compression(za, index, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFAULT, 0) != 0 ||
        zip_file_set_mtime(za, index, e.mtime, 0) != 0 ||
        zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, uint32_t(S_IFREG | e.mode) << 16) != 0)
      return give_up(std::string("cannot describe ") + e.name + ": " + zip_strerror(za));
    print_added(out, replacing, e);
  }
  if (entries.empty()) {
    zip_discard(za);
    return nothing_to_do(out, archive, unreadable);
  }
  if (zip_close(za) != 0) {
    std::string why = zip_strerror(za);
    return give_up("cannot write the archive: " + why);
  }
  return finished(out, unreadable);
}

}  // namespace board
