// The small reproducible generator the fill benchmarks share: the same data on every run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  size_t below(size_t n) { return size_t(next() % uint32_t(n)); }
};

}  // namespace bench
