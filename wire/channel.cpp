/*
 * Packs an interrupt's registers into the fixed byte blocks of the channel and unpacks them again,
 * and reads the environment value that gives a task its descriptors. Requests and answers share
 * one register block, which a request puts after its number word.
 */
#include "wire/channel.h"

#include <cstdio>
#include <cstdlib>

#include "util/le.h"

namespace wire {
namespace {

// The order here is the wire format and must match get_regs: word i lies at byte 2 * i, so dx is
// at 6.
void put_regs(uint8_t* p, const Registers& r) {
  const uint16_t words[8] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es};
  for (int i = 0; i < 8; ++i) util::put16(p + 2 * i, words[i]);
}

void get_regs(const uint8_t* p, Registers& r) {
  uint16_t* words[8] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.ds, &r.es};
  for (int i = 0; i < 8; ++i) *words[i] = util::get16(p + 2 * i);
}

}  // namespace

std::array<uint8_t, kChannelRequestSize> encode_request(uint8_t number, const Registers& r) {
  std::array<uint8_t, kChannelRequestSize> out{};
  // The number fills a whole word, so the registers start at byte 2 and end at 18.
  util::put16(out.data(), number);
  put_regs(out.data() + 2, r);
  return out;
}

void decode_request(const uint8_t* bytes, uint8_t& number, Registers& r) {
  number = uint8_t(util::get16(bytes));
  get_regs(bytes + 2, r);
}

std::array<uint8_t, kChannelAnswerSize> encode_answer(const Registers& r) {
  std::array<uint8_t, kChannelAnswerSize> out{};
  put_regs(out.data(), r);
  return out;
}

void decode_answer(const uint8_t* bytes, Registers& r) { get_regs(bytes, r); }

std::optional<TaskEnvironment> parse_task_environment(const char* value) {
  if (!value) return std::nullopt;
  TaskEnvironment env;
  unsigned long size = 0;
  unsigned segment = 0;
  if (std::sscanf(value, "%d,%d,%lu,%u", &env.channel_fd, &env.image_fd, &size, &segment) != 4) return std::nullopt;
  // The segment is tested before it is narrowed: 65536 would otherwise become segment 0.
  if (env.channel_fd < 0 || env.image_fd < 0 || size == 0 || segment > 0xFFFF) return std::nullopt;
  env.image_size = size;
  env.data_segment = uint16_t(segment);
  return env;
}

}  // namespace wire
