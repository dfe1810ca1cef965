// The door's end of the channel to the host process: its interrupts sent over the socket, and
// the shared image mapped into the door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "wire/channel.h"

namespace host {

// Interrupts sent over the channel.  Without a channel no host answers: the presence test fails.
class ChannelInterrupts final : public wire::Interrupts {
 public:
  explicit ChannelInterrupts(int fd) : fd_(fd) {}
  void int86(uint8_t number, wire::Registers& regs) override { int86(number, regs, Answer::at_once); }
  void int86(uint8_t number, wire::Registers& regs, Answer answer) override;
  void post(uint8_t number, const wire::Registers& regs) override;
  void settle() override;

 private:
  int fd_;
  bool posted_ = false;  // a posted call's answer is still to be taken
};

// The shared image mapped into this process.
class MappedImage {
 public:
  static std::unique_ptr<MappedImage> map(int fd, size_t size);
  ~MappedImage();
  std::span<uint8_t> bytes() { return {data_, size_}; }

 private:
  MappedImage(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

}  // namespace host
