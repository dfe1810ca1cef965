// The host's zip writer on files given on the command line, against nothing: prints the seconds
// it took and the archive's size, for scripts/bench-download to set beside zip -j of the same
// files.  Usage: bench_zip_writer ARCHIVE FILE... [--threads N] [--slice BYTES]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/archive/zip_writer.h"

int main(int argc, char** argv) {
  std::vector<std::string> line = {"zip", "-j"};
  board::DeflateOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) options.threads = unsigned(std::stoul(argv[++i]));
    else if (a == "--slice" && i + 1 < argc) options.slice_bytes = std::stoul(argv[++i]);
    else line.push_back(a);
  }
  if (line.size() < 4) {
    std::fprintf(stderr, "usage: bench_zip_writer ARCHIVE FILE... [--threads N] [--slice BYTES]\n");
    return 2;
  }
  std::filesystem::remove(line[2]);
  std::FILE* quiet = std::fopen("/dev/null", "w");
  auto start = std::chrono::steady_clock::now();
  int status = board::run_zip_writer(line, nullptr, quiet, options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(quiet);
  if (status != 0) {
    std::fprintf(stderr, "bench_zip_writer: the writer ended with status %d\n", status);
    return 1;
  }
  std::printf("seconds %.4f\nbytes %ju\n", seconds, uintmax_t(std::filesystem::file_size(line[2])));
  return 0;
}
