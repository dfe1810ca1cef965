// Another program on the machine that holds a shared data file open: a child process that opens
// the file with a sharing mode and keeps it until it is released.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tests/support/holding_process.h"
#include "echo/open_shared.h"

namespace shared_files_test {

class OtherProgram : public testing_support::HoldingProcess {
 public:
  OtherProgram(const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing)
      : HoldingProcess([&path, open_mode, sharing] {
          // Let go of, not closed: the file stays open until the child ends.
          return echo::open_shared_once(path, open_mode, sharing).release() != nullptr;
        }) {}
};

}  // namespace shared_files_test
