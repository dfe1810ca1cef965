// Reading back a Squish base the tests posted into: how often each subject is stored there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "echo/kit.h"

namespace testing_support {

// Opens the Squish base `base`, checks it holds exactly `count` messages, reads every one of them
// and counts their subjects into `subjects`. Call it under ASSERT_NO_FATAL_FAILURE.
inline void squish_subjects(const std::filesystem::path& base, uint32_t count,
                            std::map<std::string, int>& subjects) {
  echo::Kit kit;
  echo::kit_start(kit, 1);
  echo::KitArea* a = echo::open_area(kit, base.string(), echo::kAreaOpenExisting, echo::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(echo::area_high_message(a), count);
  for (uint32_t n = 1; n <= echo::area_high_message(a); ++n) {
    echo::KitMessage* m = echo::open_message(a, echo::kMessageRead, n);
    ASSERT_NE(m, nullptr);
    echo::MessageHeader x;
    echo::read_message(m, &x, 0, 0, nullptr, 0, nullptr);
    ++subjects[x.subject];
    echo::close_message(m);
  }
  echo::close_area(a);
}

}  // namespace testing_support
