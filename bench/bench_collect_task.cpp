// The task side of the collection benchmark: started by the host's TaskServer like the door, it
// attaches as the door does (the shared image and the channel from ZELVIC_TASK, the presence
// test, host_attach) and collects the caller's e-mail and the folders into messages.dat in its
// working directory, timing each step.
//
//   bench_collect_task OUTFILE
//
// The figures go to OUTFILE (relative to the working directory), one "key value" pair a line.
// The time spent inside host calls (the round trip and the host's answer) is measured apart from
// the rest, which is the door's own work (the record writer, the index files, reading the records).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "run/door.h"
#include "run/high_pointers.h"
#include "host/attach.h"
#include "host/task_channel.h"
#include "host/link.h"
#include "qwk/collect_mail.h"
#include "qwk/record_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts the host calls and the time spent in them.
class TimedInterrupts final : public wire::Interrupts {
 public:
  explicit TimedInterrupts(wire::Interrupts& inner) : inner_(inner) {}
  void int86(uint8_t number, wire::Registers& regs) override { int86(number, regs, Answer::at_once); }
  void int86(uint8_t number, wire::Registers& regs, Answer answer) override {
    auto t0 = Clock::now();
    inner_.int86(number, regs, answer);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++calls;
  }
  // A posted call (a progress dot) goes out as the door's channel sends it: its answer is taken
  // before the next call, and the wait for it counts as time in host calls.
  void post(uint8_t number, const wire::Registers& regs) override {
    auto t0 = Clock::now();
    inner_.post(number, regs);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++calls;
  }
  void settle() override {
    auto t0 = Clock::now();
    inner_.settle();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  double seconds = 0;
  long calls = 0;

 private:
  wire::Interrupts& inner_;
};

struct Step {
  double wall = 0, cpu = 0, in_host = 0;
  long calls = 0;
  int messages = 0;
};

template <typename F>
Step timed(run::Door& d, TimedInterrupts& ints, F&& f) {
  Step s;
  int before = d.packet.message_count;
  double host_before = ints.seconds;
  long calls_before = ints.calls;
  double cpu_before = cpu_seconds();
  auto t0 = Clock::now();
  f();
  s.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  s.cpu = cpu_seconds() - cpu_before;
  s.in_host = ints.seconds - host_before;
  s.calls = ints.calls - calls_before;
  s.messages = d.packet.message_count - before;
  return s;
}

void report(std::FILE* out, const char* name, const Step& s) {
  std::fprintf(out, "%s_messages %d\n", name, s.messages);
  if (s.messages == 0) return;
  std::fprintf(out, "%s_seconds %.4f\n", name, s.wall);
  std::fprintf(out, "%s_messages_per_second %.0f\n", name, double(s.messages) / s.wall);
  std::fprintf(out, "%s_host_calls_per_message %.2f\n", name, double(s.calls) / s.messages);
  std::fprintf(out, "%s_in_host_calls_us_per_message %.2f\n", name, s.in_host * 1e6 / s.messages);
  std::fprintf(out, "%s_door_side_us_per_message %.2f\n", name, (s.wall - s.in_host) * 1e6 / s.messages);
  std::fprintf(out, "%s_task_cpu_us_per_message %.2f\n", name, s.cpu * 1e6 / s.messages);
}

int run_collection(const char* out_path) {
  auto env = wire::parse_task_environment(std::getenv(wire::kTaskEnvironment));
  if (!env) return 3;
  auto image = host::MappedImage::map(env->image_fd, env->image_size);
  if (!image) return 3;
  wire::FarMemory memory(image->bytes());
  host::ChannelInterrupts channel(env->channel_fd);
  TimedInterrupts ints(channel);
  util::SystemClock clock;
  util::DosFs fs(std::filesystem::current_path(), {}, false);

  host::HostLink link(host::this_build(), ints, memory, env->data_segment, clock);
  run::Door d(link, fs, {});
  if (!host::host_present(link)) return 4;
  host::host_attach(link);

  qwk::MessagesStream messages("messages.dat");
  std::FILE* const dat = messages.get();
  if (!dat) return 5;
  Step email = timed(d, ints, [&] { qwk::collect_email(d, dat); });
  run::HighPointerRecord scan;  // scan time 0: every post is new
  Step folders = timed(d, ints, [&] { qwk::collect_folders(d, dat, scan); });
  // The stream's last bytes reach the file before the figures are taken as the end.
  Step flush = timed(d, ints, [&] { std::fflush(dat); });
  messages.close();

  std::FILE* out = std::fopen(out_path, "w");
  if (!out) return 5;
  report(out, "email", email);
  report(out, "folders", folders);
  std::fprintf(out, "flush_seconds %.4f\n", flush.wall);
  std::fprintf(out, "host_round_trip_calls %ld\n", ints.calls);
  return std::fclose(out) == 0 ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    return run_collection(argv[1]);
  } catch (const host::DoorExit& e) {  // the host went away or refused the attach
    return 6;
  }
}
