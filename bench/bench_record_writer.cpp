// The record writer alone (qwk_write_message of a folder post of 2 KB) against writing the very
// bytes it makes in one fwrite a message, on the same kind of stream: the null device (the
// processor's share only) and a file in the temporary directory (through the page cache).
//
// Both benchmarks count bytes and messages; scripts/bench-collect prints the ratio of their rates.
// Beside them, the other file write collection makes for every folder post: its entry in the
// conference's index file (BM_IndexAppend).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "run/door.h"
#include "qwk/qwk_index.h"
#include "qwk/record_writer.h"
#include "util/clock.h"

namespace {

constexpr size_t kTextSize = 2048;
constexpr long kRewindAt = 64L << 20;  // a file stream starts again from its beginning past this

std::string post_text() {
  std::string text;
  while (text.size() < kTextSize) {
    std::string line = "The quick reader packs the board's mail for the offline caller, line " +
                       std::to_string(text.size() / 72);
    line.resize(std::min<size_t>(line.size(), kTextSize - text.size() - 1));
    text += line + '\r';
  }
  return text;
}

const std::string kText = post_text();
const std::string kLead = "Message 1234 Response 17\xE3";

uint32_t write_one(run::PacketState& state, const util::Clock& clock, std::FILE* out) {
  return qwk::qwk_write_message(state, clock, out, ' ', 1234, 46000, 9 * 128 + 30, "ALL", "Poster Three",
                                "Subject of the thread", 17, 3, kText, kLead);
}

// The bytes of one record as the writer makes them.
std::string one_record() {
  util::SystemClock clock;
  run::PacketState state;
  std::FILE* f = std::tmpfile();
  write_one(state, clock, f);
  std::string bytes(size_t(std::ftell(f)), '\0');
  std::rewind(f);
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  bytes.resize(n);
  std::fclose(f);
  return bytes;
}

std::FILE* open_stream(bool to_file) {
  if (!to_file) return std::fopen("/dev/null", "wb");
  std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/bench_record_writer.XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return nullptr;
  unlink(path.c_str());
  return fdopen(fd, "w+b");
}

void finish(benchmark::State& state, std::FILE* out, size_t record_bytes) {
  std::fflush(out);
  std::fclose(out);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record_bytes));
}

void BM_RecordWriter(benchmark::State& state) {
  std::FILE* out = open_stream(state.range(0) != 0);
  if (!out) return state.SkipWithError("cannot open the stream");
  util::SystemClock clock;
  run::PacketState packet;
  uint32_t blocks = 0;
  for (auto _ : state) {
    blocks = write_one(packet, clock, out);
    if (packet.next_block * 128L > kRewindAt) {
      std::rewind(out);
      packet = run::PacketState{};
    }
  }
  benchmark::DoNotOptimize(blocks);
  finish(state, out, size_t(blocks) * 128);
}

void BM_OneStream(benchmark::State& state) {
  std::FILE* out = open_stream(state.range(0) != 0);
  if (!out) return state.SkipWithError("cannot open the stream");
  const std::string record = one_record();
  long written = 0;
  for (auto _ : state) {
    std::fwrite(record.data(), 1, record.size(), out);
    written += long(record.size());
    if (written > kRewindAt) {
      std::rewind(out);
      written = 0;
    }
  }
  finish(state, out, record.size());
}

// No host: the index entry needs none.
class NoHost final : public wire::Interrupts {
 public:
  void int86(uint8_t, wire::Registers& r) override { r = wire::Registers{}; }
};

void BM_IndexAppend(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "bench_index.XXXXXX").string();
  if (!mkdtemp(dir.data())) return state.SkipWithError("cannot make a directory");
  fs::create_directories(fs::path(dir) / "qwk");
  {
    std::vector<uint8_t> bytes(0x20000);
    wire::FarMemory memory(bytes);
    NoHost no_host;
    util::SystemClock clock;
    util::DosFs dos(dir);
    host::HostLink link(host::this_build(), no_host, memory, 1, clock);
    run::Door d(link, dos, {});
    uint32_t block = 2;
    for (auto _ : state) {
      qwk::qwk_index_append(d, 3, block);
      block += 18;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
  }
  fs::remove_all(dir);
}

// Argument 0: the null device; 1: a file.
BENCHMARK(BM_RecordWriter)->Arg(0)->Arg(1);
BENCHMARK(BM_OneStream)->Arg(0)->Arg(1);
BENCHMARK(BM_IndexAppend);

}  // namespace

BENCHMARK_MAIN();
