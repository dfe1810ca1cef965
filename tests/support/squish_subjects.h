// Reading back a Squish base the tests posted into: how often each subject is stored there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "squish/kit.h"

namespace testing_support {

// Opens the Squish base `base`, checks it holds exactly `count` messages, reads every one of them
// and counts their subjects into `subjects`. Call it under ASSERT_NO_FATAL_FAILURE.
inline void squish_subjects(const std::filesystem::path& base, uint32_t count,
                            std::map<std::string, int>& subjects) {
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, base.string(), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(squish::area_high_message(a), count);
  for (uint32_t n = 1; n <= squish::area_high_message(a); ++n) {
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr);
    squish::MessageHeader x;
    squish::read_message(m, &x, 0, 0, nullptr, 0, nullptr);
    ++subjects[x.subject];
    squish::close_message(m);
  }
  squish::close_area(a);
}

}  // namespace testing_support
