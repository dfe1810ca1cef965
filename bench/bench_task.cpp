// The task side of the channel benchmark: started by the host's TaskServer like a door, it maps
// nothing, opens the channel from ZELVIC_TASK and times service calls that the host answers at
// once (service 10, "pending", on the attach mailbox).
//
//   bench_task OUTFILE CALLS ROUNDS
//
// The task's standard output is the null device, so the figures go to OUTFILE (relative to the
// task's working directory), one "key value" pair a line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/task_channel.h"
#include "host/link.h"

namespace {

using Clock = std::chrono::steady_clock;

wire::Registers pending_call() {
  wire::Registers r;
  r.set_ah(10);
  r.dx = wire::kAttachMailbox;  // holds the attach information the host posted at the start
  return r;
}

int run(const char* out_path, long calls, int rounds) {
  auto env = wire::parse_task_environment(std::getenv(wire::kTaskEnvironment));
  if (!env) return 3;
  host::ChannelInterrupts ints(env->channel_fd);

  // The host answers one message pending: it is the real service that answered, not a refusal.
  wire::Registers first = pending_call();
  ints.int86(wire::kHostInterrupt, first);
  if (first.ax != 1) return 4;
  for (int i = 0; i < 2000; ++i) {  // warm-up
    wire::Registers r = pending_call();
    ints.int86(wire::kHostInterrupt, r);
  }

  std::vector<double> rates;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
      wire::Registers r = pending_call();
      ints.int86(wire::kHostInterrupt, r);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.push_back(double(calls) / seconds);
  }

  // One more round timing each call for the spread of the round trip.
  std::vector<double> micros;
  micros.reserve(size_t(calls));
  for (long i = 0; i < calls; ++i) {
    wire::Registers r = pending_call();
    auto t0 = Clock::now();
    ints.int86(wire::kHostInterrupt, r);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::sort(rates.begin(), rates.end());

  FILE* out = std::fopen(out_path, "w");
  if (!out) return 5;
  std::fprintf(out, "calls_per_round %ld\nrounds %d\n", calls, rounds);
  std::fprintf(out, "calls_per_second_median %.0f\n", rates[rates.size() / 2]);
  std::fprintf(out, "calls_per_second_best %.0f\n", rates.back());
  std::fprintf(out, "calls_per_second_worst %.0f\n", rates.front());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
  std::fprintf(out, "round_trip_us_p50 %.2f\nround_trip_us_p99 %.2f\nround_trip_us_max %.2f\n", at(0.5), at(0.99),
               micros.back());
  return std::fclose(out) == 0 ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  long calls = std::atol(argv[2]);
  int rounds = std::atoi(argv[3]);
  if (calls <= 0 || rounds <= 0) return 2;
  try {
    return run(argv[1], calls, rounds);
  } catch (const host::DoorExit& e) {  // the host went away
    return 6;
  }
}
