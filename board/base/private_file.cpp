/*
 * Keeps files to their owner by setting their mode, whether they are made here or already there.
 */
#include "board/base/private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

bool make_private_file(const std::filesystem::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // The mode given to open counts only for a file it creates, so one that exists with wider rights
  // is narrowed here.
  bool ok = fchmod(fd, 0600) == 0;
  if (!ok) error = "cannot make " + path.string() + " private: " + std::strerror(errno);
  close(fd);
  return ok;
}

void keep_private(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

}  // namespace board
