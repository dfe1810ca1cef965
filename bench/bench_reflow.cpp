// The reflow alone (qwk_reflow_into, as the record writer calls it) against a memcpy of the same
// bytes onto the end of a buffer: the texts of the echo benchmark's stored messages, 2 KB each in
// lines of at most 72 characters ending with CR, behind kludge lines (shown as "^" in a *.MSG
// area, dropped in a Squish base).  Each benchmark counts the text's bytes; scripts/bench prints
// the ratio of their rates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "bench/bench_text.h"
#include "qwk/reflow.h"

namespace {

constexpr size_t kTexts = 64;
constexpr size_t kTextSize = 2048;

const char* const kWords[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "echo", "tosser",
                              "mailer", "nodelist", "point", "hub", "netmail", "offline", "reader", "zmodem"};

std::vector<std::string> make_texts() {
  bench::Random r{12345};
  std::vector<std::string> texts;
  for (size_t i = 0; i < kTexts; ++i) {
    std::string text = "\x01MSGID: 1:234/1 1000" + std::to_string(i) + "\r\x01PID: Hub 1.0\r";
    text += bench::message_text(r, kTextSize, {kWords, [](bench::Random&) { return std::string(" XX> "); }});
    text += "--- Hub 1.0\r * Origin: Bench (1:234/1)\rSEEN-BY: 234/1 56\r\x01PATH: 234/1\r";
    texts.push_back(std::move(text));
  }
  return texts;
}

const std::vector<std::string> kTextsMade = make_texts();

size_t total_bytes() {
  size_t n = 0;
  for (const std::string& t : kTextsMade) n += t.size();
  return n;
}

void reflow(benchmark::State& state, qwk::ReflowVariant variant) {
  std::FILE* sink = std::fopen("/dev/null", "wb");
  std::string buffer;
  for (auto _ : state) {
    for (const std::string& text : kTextsMade) {
      buffer.clear();
      qwk::TextViewReflowSource source(variant, text);
      bool spilled = false;
      benchmark::DoNotOptimize(qwk::qwk_reflow_into(source, buffer, sink, qwk::kReflowSpillAt, spilled));
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  std::fclose(sink);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total_bytes()));
}

void BM_ReflowStored(benchmark::State& state) { reflow(state, qwk::ReflowVariant::stored_message); }
void BM_ReflowSquish(benchmark::State& state) { reflow(state, qwk::ReflowVariant::squish); }

// The floor: the same bytes appended to the same kind of buffer.
void BM_Memcpy(benchmark::State& state) {
  std::string buffer;
  for (auto _ : state) {
    for (const std::string& text : kTextsMade) {
      buffer.clear();
      buffer.append(text);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total_bytes()));
}

}  // namespace

BENCHMARK(BM_ReflowStored);
BENCHMARK(BM_ReflowSquish);
BENCHMARK(BM_Memcpy);
BENCHMARK_MAIN();
