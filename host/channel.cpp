#include "host/channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/link.h"
#include "util/le.h"

namespace host {
namespace {

void put_regs(uint8_t* p, const Registers& r) {
  const uint16_t words[8] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es};
  for (int i = 0; i < 8; ++i) util::put16(p + 2 * i, words[i]);
}

void get_regs(const uint8_t* p, Registers& r) {
  uint16_t* words[8] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.ds, &r.es};
  for (int i = 0; i < 8; ++i) *words[i] = util::get16(p + 2 * i);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool read_all(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

constexpr int kSpinLooks = 200;

}  // namespace

std::array<uint8_t, kChannelRequestSize> encode_request(uint8_t number, const Registers& r) {
  std::array<uint8_t, kChannelRequestSize> out{};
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
  if (env.channel_fd < 0 || env.image_fd < 0 || size == 0 || segment > 0xFFFF) return std::nullopt;
  env.image_size = size;
  env.data_segment = uint16_t(segment);
  return env;
}

void ChannelInterrupts::int86(uint8_t number, Registers& regs, Answer when) {
  auto request = encode_request(number, regs);
  std::array<uint8_t, kChannelAnswerSize> answer{};
  // A host that has gone away has ended the call as well.
  if (!write_all(fd_, request.data(), request.size())) host_end(0);
  // Most services are answered within microseconds: look for the answer a few times before
  // sleeping on it, which spares the task a wake-up on every call.  An answer that comes later
  // (a yield, a pause) is slept on at once: looking for it would only burn the time given back.
  size_t got = 0;
  int looks = when == Answer::at_once ? kSpinLooks : 0;
  for (int look = 0; look < looks && got < answer.size(); ++look) {
    ssize_t r = ::recv(fd_, answer.data() + got, answer.size() - got, MSG_DONTWAIT);
    if (r > 0) got += size_t(r);
    else if (r == 0) host_end(0);
  }
  if (got < answer.size() && !read_all(fd_, answer.data() + got, answer.size() - got)) host_end(0);
  decode_answer(answer.data(), regs);
}

std::unique_ptr<MappedImage> MappedImage::map(int fd, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  return std::unique_ptr<MappedImage>(new MappedImage(static_cast<uint8_t*>(p), size));
}

MappedImage::~MappedImage() { ::munmap(data_, size_); }

}  // namespace host
