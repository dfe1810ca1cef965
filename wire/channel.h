// The channel between a task and the host process: how one interrupt travels.
//
// The host starts each task as a child process with the shared image mapped from a memory file
// and one end of a socket pair as its channel.  One interrupt is one request (the interrupt
// number and the eight registers) and one answer (the registers), little-endian words.  The host
// hands both descriptors and the task's data segment over in the environment variable
// ZELVIC_TASK as "CHANNEL,IMAGE,SIZE,SEGMENT".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "wire/registers.h"

namespace wire {

constexpr const char* kTaskEnvironment = "ZELVIC_TASK";
constexpr size_t kChannelRequestSize = 18;
constexpr size_t kChannelAnswerSize = 16;

std::array<uint8_t, kChannelRequestSize> encode_request(uint8_t number, const Registers& r);
void decode_request(const uint8_t* bytes, uint8_t& number, Registers& r);
std::array<uint8_t, kChannelAnswerSize> encode_answer(const Registers& r);
void decode_answer(const uint8_t* bytes, Registers& r);

struct TaskEnvironment {
  int channel_fd = -1;
  int image_fd = -1;
  size_t image_size = 0;
  uint16_t data_segment = 0;
};
std::optional<TaskEnvironment> parse_task_environment(const char* value);

}  // namespace wire
