#include "host/task_channel.h"

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/link.h"

namespace host {
namespace {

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

// How the door looks for an answer before it sleeps on it (below).
constexpr int kQuickLooks = 200;
constexpr std::chrono::microseconds kLookFor{600};

}  // namespace

// The host serves the calls of a channel in order and answers each: the answer of a posted call
// comes before that of any call after it.
void ChannelInterrupts::post(uint8_t number, const wire::Registers& regs) {
  settle();
  auto request = wire::encode_request(number, regs);
  if (!write_all(fd_, request.data(), request.size())) host_end(0);
  posted_ = true;
}

void ChannelInterrupts::settle() {
  if (!posted_) return;
  std::array<uint8_t, wire::kChannelAnswerSize> answer{};
  if (!read_all(fd_, answer.data(), answer.size())) host_end(0);
  posted_ = false;
}

void ChannelInterrupts::int86(uint8_t number, wire::Registers& regs, Answer when) {
  settle();
  auto request = wire::encode_request(number, regs);
  std::array<uint8_t, wire::kChannelAnswerSize> answer{};
  // A host that has gone away has ended the call as well.
  if (!write_all(fd_, request.data(), request.size())) host_end(0);
  // Most services are answered within microseconds, and a data request that writes to the
  // host's disk within a few hundred: look for the answer for a while before sleeping on it,
  // which spares the task a wake-up on every call (on a busy machine the wake-up costs more than
  // the call).  Past the first looks each one lets whatever else waits for the processor run
  // first, so that looking never keeps the host from its work.  An answer that comes later (a
  // yield, a pause) is slept on at once: looking for it would only burn the time given back.
  size_t got = 0;
  if (when == Answer::at_once) {
    const auto until = std::chrono::steady_clock::now() + kLookFor;
    for (int look = 0; got < answer.size(); ++look) {
      const ssize_t r = ::recv(fd_, answer.data() + got, answer.size() - got, MSG_DONTWAIT);
      if (r > 0) {
        got += size_t(r);
        continue;
      }
      if (r == 0) host_end(0);
      if (look < kQuickLooks) continue;
      if (look % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
      sched_yield();
    }
  }
  if (got < answer.size() && !read_all(fd_, answer.data() + got, answer.size() - got)) host_end(0);
  wire::decode_answer(answer.data(), regs);
}

std::unique_ptr<MappedImage> MappedImage::map(int fd, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  return std::unique_ptr<MappedImage>(new MappedImage(static_cast<uint8_t*>(p), size));
}

MappedImage::~MappedImage() { ::munmap(data_, size_); }

}  // namespace host
