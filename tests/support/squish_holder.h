// Another program using a Squish base, as the tosser or a door on another node does: a child
// process that locks the base's data file as the kit does (exclusive to write, shared to read)
// and keeps the lock until it is released.
#pragma once

#include <fcntl.h>

#include <filesystem>

#include "tests/support/holding_process.h"

namespace testing_support {

class SquishHolder : public HoldingProcess {
 public:
  // `lock` is F_WRLCK or F_RDLCK.
  SquishHolder(const std::filesystem::path& sqd, short lock)
      : HoldingProcess([&sqd, lock] {
          const int fd = ::open(sqd.c_str(), O_RDWR);
          struct flock fl {};
          fl.l_type = lock;
          fl.l_whence = SEEK_SET;
          return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
        }) {}
};

}  // namespace testing_support
