#include "board/archive/unzip_capped.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <utility>

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 64 * 1024;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The entry's name without its path; empty for a directory or a name that names no file.
std::string flat_name(const char* stored) {
  std::string name(stored ? stored : "");
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (name == "." || name == "..") return {};
  return name;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= size_t(w);
  }
  return true;
}

bool is_link(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

UnzipResult unzip_capped(const fs::path& archive, const fs::path& target, uint64_t limit,
                         const std::function<void(std::string_view)>& say) {
  UnzipResult result;
  auto line = [&](const std::string& text) { say(text + "\r\n"); };
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!z) {
    line(archive.filename().string() + " is not an archive that can be unpacked.");
    return result;
  }
  line("Archive:  " + archive.string());  // as unzip begins
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  // The whole central directory first: nothing is written from an archive that is refused.
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0) {
      line(archive.filename().string() + " is not an archive that can be unpacked.");
      return result;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      line(archive.filename().string() + " holds encrypted entries; it was not unpacked.");
      result.status = UnzipStatus::encrypted;
      return result;
    }
    if (is_link(z.get(), zip_uint64_t(i))) {
      line(archive.filename().string() + " holds a symbolic link; it was not unpacked.");
      result.status = UnzipStatus::link;
      return result;
    }
  }

  std::error_code ec;
  const fs::path staging = target / (".unpack-" + std::to_string(::getpid()));
  fs::remove_all(staging, ec);
  if (::mkdir(staging.c_str(), 0700) != 0) {
    line("The archive cannot be unpacked here.");
    result.status = UnzipStatus::write_failed;
    return result;
  }
  auto give_up = [&](UnzipStatus status, const std::string& why) {
    fs::remove_all(staging, ec);
    line(why);
    result.status = status;
    result.bytes = 0;
    result.names.clear();
    return result;
  };

  std::vector<char> buffer(kChunk);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(z.get(), zip_uint64_t(i), 0);
    std::string name = flat_name(stored);
    if (name.empty()) continue;
    std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(z.get(), zip_uint64_t(i), 0));
    if (!in) return give_up(UnzipStatus::not_an_archive, "  " + name + " cannot be read; nothing was unpacked.");
    line("  inflating: " + (target / name).string());
    Fd out{::open((staging / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return give_up(UnzipStatus::write_failed, "  " + name + " cannot be written; nothing was unpacked.");
    for (;;) {
      zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0)
        return give_up(UnzipStatus::not_an_archive, "  " + name + " is damaged; nothing was unpacked.");
      if (got == 0) break;
      if (uint64_t(got) > limit - result.bytes)
        return give_up(UnzipStatus::too_large, "The archive unpacks to more than " + std::to_string(limit) +
                                                   " bytes; unpacking was stopped and nothing was kept.");
      if (!write_all(out.fd, buffer.data(), size_t(got)))
        return give_up(UnzipStatus::write_failed, "  " + name + " cannot be written; nothing was unpacked.");
      result.bytes += uint64_t(got);
    }
    if (::close(std::exchange(out.fd, -1)) != 0)
      return give_up(UnzipStatus::write_failed, "  " + name + " cannot be written; nothing was unpacked.");
    if (std::find(result.names.begin(), result.names.end(), name) == result.names.end()) result.names.push_back(name);
  }
  // An entry named like a folder of the target (the door keeps its own folders there) is left
  // out, as unzip leaves out an entry it cannot write; the others are unpacked.
  std::vector<std::string> moved;
  for (const std::string& name : result.names) {
    struct stat st {};
    if (::lstat((target / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      line("  " + name + " is the name of a folder here; it was not unpacked.");
      continue;
    }
    if (::rename((staging / name).c_str(), (target / name).c_str()) != 0) {
      for (const std::string& done : moved) fs::remove(target / done, ec);
      return give_up(UnzipStatus::write_failed, "  " + name + " cannot be written; nothing was unpacked.");
    }
    moved.push_back(name);
  }
  result.names = std::move(moved);
  fs::remove_all(staging, ec);
  result.status = UnzipStatus::unpacked;
  return result;
}

}  // namespace board
