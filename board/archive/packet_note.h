// What the host can tell the sysop about a QWK packet it sends: read from the archive's central
// directory, since the door cannot write the host's log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace board {

struct PacketNote {
  uint64_t messages = 0;  // the conference index files' records (five bytes each)
  uint64_t bytes = 0;     // the packet's size
};

// nullopt when the file is not a readable ZIP archive.
std::optional<PacketNote> packet_note(const std::filesystem::path& packet);

}  // namespace board
