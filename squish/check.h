// The full check of a base against every rule of the format: header, both frame chains, frame
// lengths, overlaps, index order, index hashes and read bits, uids, and a read of every message
// through Base.  It only reads (under a shared lock), so it is safe on a base in use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "squish/storage.h"

namespace squish {

struct CheckReport {
  uint32_t messages = 0;      // num_msg of the header
  uint32_t highest_uid = 0;   // uid of the last index record, 0 when empty
  uint32_t next_uid = 0;      // uid of the header
  uint32_t high_water = 0;    // as stored (a uid)
  uint32_t high_water_number = 0;
  uint32_t free_frames = 0;
  std::vector<std::string> problems;  // rules the base breaks
  std::vector<std::string> notes;     // worth knowing, not a broken rule
  uint32_t problems_left_out = 0;     // beyond the first few of one kind

  bool valid() const { return problems.empty() && problems_left_out == 0; }
};

CheckReport check_base(File& sqd, File& sqi);
// Opens `stem`.sqd and `stem`.sqi read-only; a base whose files cannot be opened is invalid.
CheckReport check_base(const std::string& stem);

}  // namespace squish
