// squish-check BASE...: checks Squish bases (each named by its path without extension) against
// the rules of the format and prints, per base, its counts and every rule it breaks.  Opens the
// files for reading only.  Exit status 0 when every base is valid, 1 when one is not, 2 on
// wrong use.
#include <cstdio>
#include <cstring>
#include <string>

#include "squish/check.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: squish-check BASE...\n"
                 "  BASE is a Squish base's path without extension (BASE.sqd and BASE.sqi).\n"
                 "  Prints each base's counts and every rule of the format it breaks;\n"
                 "  exits 0 only when every base is valid.  Never changes a base.\n");
    return argc < 2 ? 2 : 0;
  }
  bool all_valid = true;
  for (int i = 1; i < argc; ++i) {
    std::string stem = argv[i];
    for (const char* ext : {".sqd", ".sqi", ".SQD", ".SQI"})
      if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ext) == 0) stem.resize(stem.size() - 4);
    squish::CheckReport r = squish::check_base(stem);
    std::printf("%s:\n", stem.c_str());
    std::printf("  messages:        %u\n", r.messages);
    std::printf("  highest uid:     %u\n", r.highest_uid);
    std::printf("  next uid:        %u\n", r.next_uid);
    std::printf("  high-water mark: %u (message %u)\n", r.high_water, r.high_water_number);
    std::printf("  free frames:     %u\n", r.free_frames);
    for (const auto& n : r.notes) std::printf("  note: %s\n", n.c_str());
    for (const auto& p : r.problems) std::printf("  breaks: %s\n", p.c_str());
    if (r.problems_left_out) std::printf("  breaks: ... and %u more of the kinds above\n", r.problems_left_out);
    std::printf("  %s\n", r.valid() ? "valid" : "NOT VALID");
    if (!r.valid()) all_valid = false;
  }
  return all_valid ? 0 : 1;
}
