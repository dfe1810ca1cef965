// The kit's costs on a base of 100,000 messages, on real files in a temporary folder:
//   AppendAgainstFloor: appending 100,000 messages to a new base, and in the same rounds,
//                  interleaved, the floor: the same bytes written with two write() calls a
//                  message (frame and index record) and nothing else; prints the medians and
//                  the ratio of the kit to the floor.
//   Append:        appending 100,000 messages to a new base (one step per message).
//   PostThroughKit: one message posted as the door posts it (open_area, write, close_area), at
//                  the end of the 100,000-message base.
//   ReadByNumber / ReadByUid / UidToNumber: random messages of that base.
// Counters "io/op" come from the in-memory files and show the reads and writes per step stay
// the same from the first message to the last.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <random>
#include <string>

#include "squish/kit.h"
#include "squish/base.h"

namespace fs = std::filesystem;
using namespace squish;

namespace {

constexpr uint32_t kMessages = 100000;

const std::string& text() {
  static const std::string t = [] {
    std::string s;
    while (s.size() < 1200) s += "A line of an echomail message, as long as lines usually are.\r";
    return s;
  }();
  return t;
}

NewMessage message(Xmsg& x) {
  set_field_text(x.from, "Bench Writer");
  set_field_text(x.to, "All");
  set_field_text(x.subject, "benchmark");
  static const std::string ctrl = "\x01MSGID: 2:5020/9999 12345678\x01PID: bench";
  return {x, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ctrl.data()), ctrl.size()),
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text().data()), text().size())};
}

struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string t = (fs::temp_directory_path() / "squish-bench-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~BenchDir() { fs::remove_all(path); }
};

BenchDir& dir() {
  static BenchDir d;
  return d;
}

// The 100,000-message base the read benchmarks share, made once.
std::string big_base() {
  static std::string stem = [] {
    std::string s = (dir().path / "big").string();
    auto b = Base::open(s, Base::Mode::create, nullptr);
    for (uint32_t i = 0; i < kMessages; ++i) {
      Xmsg x;
      b->append(message(x));
    }
    return s;
  }();
  return stem;
}

// The floor of an append: what any writer of the base must write for a message, the frame (its
// header, the message header, control information and text) and the index record, as two
// write() calls of a file opened to append.
double floor_seconds(const std::string& stem) {
  Xmsg x;
  NewMessage m = message(x);
  std::vector<uint8_t> frame(kFrameHeaderSize + kXmsgSize + m.control.size() + m.text.size(), 0x20);
  uint8_t record[kIndexRecordSize] = {};
  auto start = std::chrono::steady_clock::now();
  int d = ::open((stem + ".sqd").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  int i = ::open((stem + ".sqi").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  for (uint32_t n = 0; n < kMessages; ++n) {
    std::memcpy(record + 4, &n, sizeof n);
    if (::write(d, frame.data(), frame.size()) != ssize_t(frame.size()) ||
        ::write(i, record, sizeof record) != ssize_t(sizeof record))
      std::abort();
  }
  ::close(d);
  ::close(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double kit_seconds(const std::string& stem) {
  fs::remove(stem + ".sqd");
  fs::remove(stem + ".sqi");
  auto start = std::chrono::steady_clock::now();
  auto b = Base::open(stem, Base::Mode::create, nullptr);
  for (uint32_t n = 0; n < kMessages; ++n) {
    Xmsg x;
    if (b->append(message(x)) != Error::none) std::abort();
  }
  b.reset();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void AppendAgainstFloor(benchmark::State& state) {
  std::vector<double> floor, kit;
  std::string stem = (dir().path / "floor").string();
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      floor.push_back(floor_seconds(stem));
      kit.push_back(kit_seconds(stem));
    }
  }
  double f = median(floor), k = median(kit);
  std::printf("append of %u messages, medians of %zu interleaved rounds: kit %.3f s, floor (two writes a message) %.3f s, ratio %.2f\n",
              kMessages, kit.size(), k, f, k / f);
  state.counters["kit_s"] = k;
  state.counters["floor_s"] = f;
  state.counters["ratio"] = k / f;
}
BENCHMARK(AppendAgainstFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

void Append(benchmark::State& state) {
  for (auto _ : state) {
    std::string stem = (dir().path / "append").string();
    fs::remove(stem + ".sqd");
    fs::remove(stem + ".sqi");
    auto b = Base::open(stem, Base::Mode::create, nullptr);
    for (uint32_t i = 0; i < kMessages; ++i) {
      Xmsg x;
      if (b->append(message(x)) != Error::none) state.SkipWithError("append failed");
    }
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(double(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Append)->Iterations(1)->Unit(benchmark::kMillisecond);

// I/O per append at the start and at the end of 100,000 messages (in-memory files).
void AppendIo(benchmark::State& state) {
  MemoryFile d, i;
  auto b = Base::open(d, i, Base::Mode::create, nullptr);
  auto io = [&] { return d.counters.reads + d.counters.writes + i.counters.reads + i.counters.writes; };
  auto bytes = [&] { return d.counters.written_bytes + i.counters.written_bytes; };
  uint64_t first_io = 0, last_io = 0, first_bytes = 0, last_bytes = 0;
  for (auto _ : state) {
    for (uint32_t n = 0; n < kMessages; ++n) {
      uint64_t before = io(), before_bytes = bytes();
      Xmsg x;
      b->append(message(x));
      if (n == 0) first_io = io() - before, first_bytes = bytes() - before_bytes;
      if (n == kMessages - 1) last_io = io() - before, last_bytes = bytes() - before_bytes;
    }
  }
  state.counters["io_ops_first"] = double(first_io);
  state.counters["io_ops_last"] = double(last_io);
  state.counters["bytes_written_first"] = double(first_bytes);
  state.counters["bytes_written_last"] = double(last_bytes);
}
BENCHMARK(AppendIo)->Iterations(1)->Unit(benchmark::kMillisecond);

void PostThroughKit(benchmark::State& state) {
  std::string stem = big_base();
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::MessageHeader h;
  std::strcpy(h.from, "Bench");
  std::strcpy(h.to, "All");
  for (auto _ : state) {
    squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
    squish::write_message(m, 0, &h, nullptr, 0, uint32_t(text().size() + 1), 0, nullptr);
    for (size_t at = 0; at < text().size(); at += 128)
      squish::write_message(m, 1, nullptr, text().data() + at, uint32_t(std::min<size_t>(128, text().size() - at)),
                          uint32_t(text().size() + 1), 0, nullptr);
    squish::close_message(m);
    squish::close_area(a);
  }
}
BENCHMARK(PostThroughKit)->Unit(benchmark::kMicrosecond);

void ReadByNumber(benchmark::State& state) {
  auto b = Base::open(big_base(), Base::Mode::read_only, nullptr);
  std::mt19937 rng(1);
  StoredMessage m;
  for (auto _ : state) {
    if (b->read(1 + rng() % kMessages, m) != Error::none) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m.text.data());
  }
}
BENCHMARK(ReadByNumber)->Unit(benchmark::kMicrosecond);

void UidToNumber(benchmark::State& state) {
  auto b = Base::open(big_base(), Base::Mode::read_only, nullptr);
  std::mt19937 rng(2);
  uint32_t n = 0;
  for (auto _ : state) {
    b->uid_to_number(1 + rng() % kMessages, UidMatch::prev, n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(UidToNumber)->Unit(benchmark::kMicrosecond);

// The door's way: open the message by number after finding it by uid, read it in 1024-byte pieces.
void ReadByUidThroughKit(benchmark::State& state) {
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, big_base(), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  std::mt19937 rng(3);
  char buf[1024];
  for (auto _ : state) {
    uint32_t n = squish::uid_to_number(a, 1 + rng() % kMessages, squish::kUidPrev);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    squish::MessageHeader h;
    squish::read_message(m, &h, 0, 0, nullptr, 0, nullptr);
    for (uint32_t at = 0; at < squish::message_text_length(m);) {
      int32_t got = squish::read_message(m, nullptr, at, sizeof buf, buf, 0, nullptr);
      if (got <= 0) break;
      at += uint32_t(got);
    }
    squish::close_message(m);
  }
}
BENCHMARK(ReadByUidThroughKit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
