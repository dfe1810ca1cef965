// The round trip of one host service call over the production channel: the host's TaskServer
// and HostCore in this process, driven by the same poll loop as the local node, and a child
// process (bench_task) started as a door task that issues the calls through ChannelInterrupts.
//
//   bench_channel [--calls N] [--rounds R]
//
// Prints the child's figures and the processor time each side spent per call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "board/core/core.h"
#include "board/base/log.h"
#include "board/base/settings.h"
#include "board/core/task_server.h"
#include "tests/support/files.h"
#include "util/clock.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The local node's loop without a caller: poll the channels, answer, service the waiting tasks.
void serve_until_ended(board::TaskServer& server, uint16_t task) {
  while (server.alive(task)) {
    std::vector<pollfd> fds;
    for (int fd : server.channel_fds()) fds.push_back({fd, POLLIN, 0});
    int timeout = server.next_timeout_ms();
    if (timeout < 0 || timeout > 200) timeout = 200;
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    for (auto& p : fds)
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) server.on_readable(p.fd);
    server.service_waiting();
  }
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 200000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--calls") calls = std::atol(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else {
      std::cerr << "usage: bench_channel [--calls N] [--rounds R]\n";
      return 2;
    }
  }
  if (calls <= 0 || rounds <= 0 || argc % 2 == 0) {
    std::cerr << "usage: bench_channel [--calls N] [--rounds R]\n";
    return 2;
  }

  char dir_template[] = "/tmp/bench_channel.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::cerr << "bench_channel: cannot make a directory: " << std::strerror(errno) << "\n";
    return 1;
  }
  fs::path dir = dir_template;

  board::BoardSettings settings;
  settings.dir = dir;
  settings.nodes = 1;
  std::string error;
  auto image = board::SharedImage::create(board::image::kSize, error);
  if (!image) {
    std::cerr << "bench_channel: " << error << "\n";
    return 1;
  }
  util::SystemClock clock;
  board::HostLog log;
  board::HostCore core(settings, image->bytes(), clock, log);
  board::TaskServer server(core, *image);

  const std::string out_name = "bench_task.out";
  rusage self_before{};
  getrusage(RUSAGE_SELF, &self_before);
  auto task = server.spawn_door(0, {"bench_task", out_name, std::to_string(calls), std::to_string(rounds)}, dir);
  if (!task) {
    std::cerr << "bench_channel: the task could not be started\n";
    return 1;
  }
  serve_until_ended(server, *task);
  rusage self_after{}, children{};
  getrusage(RUSAGE_SELF, &self_after);
  getrusage(RUSAGE_CHILDREN, &children);

  std::string figures = testing_support::read_file(dir / out_name);
  fs::remove_all(dir);
  if (figures.empty()) {
    std::cerr << "bench_channel: the task gave no figures\n";
    for (auto& line : log.lines()) std::cerr << "  host: " << line << "\n";
    return 1;
  }
  // Warm-up, the timed rounds and the round timing each call.
  double total = 2001.0 + double(calls) * double(rounds + 1);
  std::cout << figures;
  std::printf("host_cpu_us_per_call %.2f\n", (cpu_seconds(self_after) - cpu_seconds(self_before)) * 1e6 / total);
  std::printf("task_cpu_us_per_call %.2f\n", cpu_seconds(children) * 1e6 / total);
  return 0;
}
