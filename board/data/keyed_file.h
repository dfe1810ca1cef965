// Keyed record files that a task opens or creates by name (an index file and a data file), for
// records of one fixed length keyed by a name.  The data file is an SQLite database, so that a
// crash in the middle of a write leaves the last complete state; the index file names the format
// and the record length.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace board {

class KeyedFile {
 public:
  // Opens an existing pair; nullptr when it is missing, damaged or of another record length.
  static std::unique_ptr<KeyedFile> open(const std::filesystem::path& index, const std::filesystem::path& data,
                                         size_t record_length);
  // Creates a new, empty pair (replacing nothing that exists).
  static std::unique_ptr<KeyedFile> create(const std::filesystem::path& index, const std::filesystem::path& data,
                                           size_t record_length);
  ~KeyedFile();

  size_t record_length() const { return length_; }
  std::optional<std::string> find(const std::string& key);  // letter case of the key ignored
  bool insert(const std::string& key, const std::string& record);
  bool update(const std::string& key, const std::string& record);
  bool remove(const std::string& key);  // false when there was no such record

 private:
  KeyedFile(sqlite3* db, size_t length) : db_(db), length_(length) {}
  sqlite3* db_;
  size_t length_;
};

}  // namespace board
