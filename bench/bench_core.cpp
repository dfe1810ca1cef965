// The host's own share of a service call, without the channel: decoding the request, HostCore
// answering service 10 ("pending") and encoding the answer, all in this process.  Set beside
// bench_channel's figure, it shows how much of a round trip is the channel itself.
#include <benchmark/benchmark.h>

#include <vector>

#include "board/core/core.h"
#include "wire/channel.h"
#include "wire/layout.h"
#include "util/clock.h"

namespace {

void BM_PendingServiceInProcess(benchmark::State& state) {
  board::BoardSettings settings;
  settings.nodes = 1;
  std::vector<uint8_t> image(board::image::kSize);
  util::VirtualClock clock;
  board::HostLog log;
  board::HostCore core(settings, image, clock, log);
  auto task = core.start_door_task(0);
  if (!task) {
    state.SkipWithError("no door task");
    return;
  }
  wire::Registers call;
  call.set_ah(10);
  call.dx = wire::kAttachMailbox;
  auto request = wire::encode_request(wire::kHostInterrupt, call);
  for (auto _ : state) {
    uint8_t number;
    wire::Registers regs;
    wire::decode_request(request.data(), number, regs);
    auto outcome = core.interrupt(*task, number, regs);
    auto answer = wire::encode_answer(regs);
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PendingServiceInProcess);

}  // namespace

BENCHMARK_MAIN();
