// Files and folders of a test: a fresh folder, whole files written and read as bytes, listings,
// and shell commands.  The bottom of the test support: it needs nothing of the project, so the
// kit's tests use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A folder of its own below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file as they stand (no line-end translation); a file that cannot be written
// throws, so that a test whose fixture is not there fails where it was made.
void write_file(const std::filesystem::path& path, const std::string& bytes);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A file's bytes as they stand; empty for a file that cannot be read.
std::string read_file(const std::filesystem::path& path);
// The same bytes as numbers, for tests that take a file apart at its offsets.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// The names in the folder `dir`, sorted; none for a folder that cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// How often `what` occurs in `text` (overlapping occurrences too).
size_t count(const std::string& text, const std::string& what);

// A path in single quotes, for a shell command line.
std::string quoted(const std::filesystem::path& path);

// A shell command's standard output and exit code (-1 when it did not exit).
struct ShellRun {
  int status = -1;
  std::string out;
};
ShellRun shell(const std::string& command);

}  // namespace testing_support
