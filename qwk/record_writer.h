// The record writer: every message enters messages.dat through one of these two.
//
// Both take the next logical number, move next_block on by the record's block count and count
// the message in the packet's state; both answer the record's block count, its header included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "run/packet_state.h"
#include "qwk/reflow.h"
#include "util/clock.h"

namespace qwk {

// The stream of messages.dat, made anew ("w+b"), with a buffer of 64 KiB: a write every few
// dozen messages instead of every other one (a stream's own buffer is a page, whatever size
// setvbuf is asked for without a buffer of the caller's).  Its position is taken from the system
// once, when it is opened, so that telling it later (every message is marked where it starts)
// costs no system call.  Closed, and its buffer freed, at the latest when it goes out of scope.
class MessagesStream {
 public:
  MessagesStream() = default;
  explicit MessagesStream(const std::filesystem::path& path);
  ~MessagesStream() { close(); }
  MessagesStream(const MessagesStream&) = delete;
  MessagesStream& operator=(const MessagesStream&) = delete;

  // Null when the file could not be made.
  std::FILE* get() const { return file_; }
  // fclose's answer (0 for a stream closed already or never opened).
  int close();

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// A message whose text is in memory; its lines end with CR, which become 0xE3 (other bytes, line
// feeds included, stay).  date and time are the host's day and time words (a day of 0 stands for
// now).  to, from, subject, text and lead end at a NUL if they hold one; lead, when not empty,
// already ends with 0xE3.
uint32_t qwk_write_message(run::PacketState& state, const util::Clock& clock, std::FILE* out, char status,
                           uint16_t number, uint16_t date, uint16_t time, std::string_view to,
                           std::string_view from, std::string_view subject, uint16_t reference,
                           uint16_t conference, std::string_view text, std::string_view lead);

// A message whose text comes through qwk_reflow from `source`; date_text and time_text are ready
// in the header's formats; number may be as large as the header's seven places hold (a Squish
// base counts past 65535).  out must allow repositioning: the header is written last.
uint32_t qwk_write_streamed(run::PacketState& state, std::FILE* out, ReflowSource& source, char status,
                            uint32_t number, std::string_view date_text, std::string_view time_text,
                            std::string_view to, std::string_view from, std::string_view subject,
                            uint16_t reference, uint16_t conference, std::string_view lead);

}  // namespace qwk
