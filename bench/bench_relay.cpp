// The processor time of a transfer's relay alone (not a test: nothing here passes or fails).
//
//   bench_relay [--mb N] [--write N]
//     A telnet port on one end of a loopback TCP connection and a program's ends (its output a pipe, its input
//     a socket pair, as the host makes them): the program writes
//     N MB (default 64) of random bytes in writes of the given size (default 1024, as sz writes
//     its subpackets) while the caller's side reads them; then the caller sends as many, 0xFF
//     doubled, in writes of that size while the program reads them.  For each way: the time,
//     and the relay's processor time per MB (the process's less the two ends' own threads).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <map>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "board/net/telnet_port.h"

namespace {

double cpu(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void write_all(int fd, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
    if (w <= 0) return;
    at += size_t(w);
  }
}

// Reads until `count` bytes came (or the other side ended).
size_t read_count(int fd, size_t count) {
  std::string buf(65536, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t r = read(fd, buf.data(), buf.size());
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

// The two ends of a loopback TCP connection.
bool loopback(int ends[2]) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  ends[0] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(ends[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  ends[1] = accept(listener, nullptr, nullptr);
  close(listener);
  return ends[1] >= 0;
}

struct Way {
  double seconds = 0, relay_cpu = 0, writer_cpu = 0, reader_cpu = 0;
  bool whole = false;
};

// One way through the relay: `writer` sends `bytes` in pieces, `reader` expects `expect` bytes.
Way run_way(int writer, int reader, const std::string& bytes, size_t expect, size_t piece) {
  double writer_cpu = 0, reader_cpu = 0;
  size_t got = 0;
  double process_before = cpu(CLOCK_PROCESS_CPUTIME_ID);
  auto t0 = std::chrono::steady_clock::now();
  std::thread w([&] {
    double c = cpu(CLOCK_THREAD_CPUTIME_ID);
    write_all(writer, bytes, piece);
    writer_cpu = cpu(CLOCK_THREAD_CPUTIME_ID) - c;
  });
  std::thread r([&] {
    double c = cpu(CLOCK_THREAD_CPUTIME_ID);
    got = read_count(reader, expect);
    reader_cpu = cpu(CLOCK_THREAD_CPUTIME_ID) - c;
  });
  w.join();
  r.join();
  Way way;
  way.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  way.relay_cpu = cpu(CLOCK_PROCESS_CPUTIME_ID) - process_before - writer_cpu - reader_cpu;
  way.whole = got == expect;
  way.writer_cpu = writer_cpu;
  way.reader_cpu = reader_cpu;
  return way;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, long> o = {{"--mb", 64}, {"--write", 1024}};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!o.count(argv[i]) || std::atol(argv[i + 1]) <= 0) {
      std::fprintf(stderr, "usage: bench_relay [--mb N] [--write N]\n");
      return 2;
    }
    o[argv[i]] = std::atol(argv[i + 1]);
  }
  const size_t size = size_t(o["--mb"]) << 20, piece = size_t(o["--write"]);
  std::mt19937_64 rng(9);
  std::string data(size, '\0');
  for (auto& c : data) c = char(rng());
  std::string doubled;
  doubled.reserve(size + size / 128);
  for (char c : data) {
    doubled += c;
    if (c == '\xff') doubled += c;
  }

  // The caller's line a loopback TCP connection; the program's ends as the host makes them: its
  // output a pipe, its input a socket pair.
  int line[2], input[2], output[2];
  if (!loopback(line) || socketpair(AF_UNIX, SOCK_STREAM, 0, input) != 0 || pipe(output) != 0) return 1;
  fcntl(output[0], F_SETPIPE_SZ, 256 * 1024);
  fcntl(line[1], F_SETFL, O_NONBLOCK);
  auto port = std::make_shared<board::TelnetPort>(line[1]);
  port->begin_transfer();
  // The port's first negotiation, before the relay's bytes.
  char first[256];
  usleep(10000);
  [[maybe_unused]] ssize_t n = recv(line[0], first, sizeof first, MSG_DONTWAIT);
  auto relay = port->relay_transfer(output[0], input[1], "");
  if (!relay) return 1;

  Way down = run_way(output[1], line[0], data, doubled.size(), piece);
  Way up = run_way(line[0], input[0], doubled, data.size(), piece);
  relay.reset();
  port.reset();
  const double mb = double(size) / 1e6;
  std::printf("mb %.1f  write_bytes %zu\n", mb, piece);
  for (auto [name, w] : {std::pair{"program_to_caller", down}, std::pair{"caller_to_program", up}})
    std::printf("%s: %.3f s, %.0f MB/s, processor ms per MB: relay %.3f, writer %.3f, reader %.3f%s\n", name, w.seconds,
                mb / w.seconds, 1e3 * w.relay_cpu / mb, 1e3 * w.writer_cpu / mb, 1e3 * w.reader_cpu / mb,
                w.whole ? "" : "  (INCOMPLETE)");
  return down.whole && up.whole ? 0 : 1;
}
