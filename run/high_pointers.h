// The caller's high message pointers: the marks a download reached, kept in a pointer file until
// the caller confirms them, and applied to the real marks by set_high_pointers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/door_io.h"
#include "wire/far_memory.h"

#include "echo/echo_reach.h"

namespace run {

struct Door;

// 58 bytes, little-endian, the same in memory and in the pointer file.
struct HighPointerRecord {
  static constexpr size_t kSize = 58;

  uint32_t download_time = 0;    // seconds since 1 January 1970
  uint16_t scan_date = 0;        // host day number reached by the download
  uint16_t scan_time = 0;        // host time word
  uint16_t files_scan_date = 0;  // host day number: the caller's files_date when made or applied
  std::array<uint16_t, 20> network_flags{};
  uint16_t email_flag = 0;
  uint16_t public_flag = 0;
  uint16_t bulletin_flag = 0;
  uint16_t files_flag = 0;
  // Not stored: how far the download's echo areas went.  Without it ([S]) the echo pointers go
  // to the areas' ends.
  std::optional<echo::EchoReach> echo_reached;

  std::array<uint8_t, kSize> bytes() const;
  static HighPointerRecord from_bytes(const uint8_t* bytes);
};

// "<dir>\" + the first 8 characters of the file tag + "." + letter + the tag's characters from
// the ninth on: JOHNSMITH1 gives qhigh\JOHNSMIT.qH1.  Path separators and drive colons in a tag
// become "_", so that no tag names a file outside its directory.
std::string caller_file_name(std::string_view dir, char letter, std::string_view file_tag);
// The caller's pointer file ("qhigh", 'q') and bulletin pointer file ("bull", 'b').
std::string pointer_file_name(host::DoorIo d);
std::string bulletin_pointer_file_name(host::DoorIo d);

// Creates or overwrites the pointer file; "Cannot open '%s'" when it cannot be created.
void store_high_pointers(host::DoorIo d, const HighPointerRecord& record);
// Deletes the pointer file; no message when there is none.
void remove_high_pointers(host::DoorIo d);
// The stored record; nullopt when the file cannot be opened or is short.
std::optional<HighPointerRecord> read_high_pointers(host::DoorIo d);

// Applies the record (after a confirmed download, or [S] with every flag): bulletin times (the
// record's download_time, also in the bulletin pointer file), e-mail marked read (with the
// delivery notices asked for), echo-area read pointers, message-base time; then removes the
// pointer file and tells the host the caller's record changed.  The record's files_scan_date is
// refreshed from the caller's files_date.  `collected_email` is what a download put into its
// packet (email_fingerprint of each): only that e-mail is marked read.  Without it ([S]), every
// unread e-mail there is when it runs.
int set_high_pointers(Door& d, HighPointerRecord& record,
                      const std::vector<std::string>* collected_email = nullptr);

// What tells one e-mail record (at `record` in the door's memory) from another: sender, subject,
// date, time and text.
std::string email_fingerprint(host::DoorIo d, wire::FarPtr record);

// Tells the sender of the e-mail in the door's staging record that it has been delivered.
void send_delivery_notice(Door& d);

}  // namespace run
