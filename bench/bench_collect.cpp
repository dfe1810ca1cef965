// Collection of the host's mail into messages.dat through the production channel: this process
// fills a board in a fresh directory (folder posts and, if asked, e-mail for the caller), runs
// the host's TaskServer, HostCore and DataService on the local node's loop, and starts
// bench_collect_task beside it as the door task, which attaches like the door and collects.
//
//   bench_collect [--posts N] [--folders F] [--thread-posts K] [--size BYTES] [--emails N] [--keep]
//
// --thread-posts K: posts a thread holds (the opening post and K-1 responses; at most 100).
// --keep leaves the board directory in place and prints its name (for a look or a profile).
//
// Prints "key value" lines: the task's figures (messages a second, the time it spent inside
// host calls) and the host's (processor time, time spent answering the channel).
#include <algorithm>
#include <cerrno>
#include <chrono>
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

#include "board/core/burst_wait.h"
#include "board/core/core.h"
#include "board/data/data_service.h"
#include "board/base/log.h"
#include "board/data/mail_store.h"
#include "tests/support/files.h"
#include "board/base/settings.h"
#include "board/core/task_server.h"
#include "util/clock.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The caller's line: counts what the door shows.
class CountingPort final : public board::CallerPort {
 public:
  void write(std::string_view bytes) override { shown += bytes.size(); }
  bool connected() const override { return true; }
  size_t shown = 0;
};

// A text of `size` bytes in lines of at most 72 characters, each ending with CR.
std::string post_text(size_t size, unsigned seed) {
  static const char* words[] = {"offline", "mail", "reader", "packet", "the", "board", "folder", "reply", "of", "and"};
  std::string text;
  std::string line;
  while (text.size() < size) {
    std::string word = words[(seed = seed * 1103515245u + 12345u) >> 16 & 7];
    if (line.size() + word.size() + 1 > 71) {
      text += line + '\r';
      line.clear();
    }
    line += line.empty() ? word : " " + word;
    if (text.size() + line.size() + 1 >= size) {
      text += line;
      break;
    }
  }
  text.resize(size - 1, '.');
  return text + '\r';
}

struct Options {
  long posts = 10000;
  int folders = 4;
  int thread_posts = 10;
  size_t size = 2048;
  long emails = 0;
  bool keep = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    long v = std::atol(argv[++i]);
    if (flag == "--posts") o.posts = v;
    else if (flag == "--folders") o.folders = int(v);
    else if (flag == "--thread-posts") o.thread_posts = int(v);
    else if (flag == "--size") o.size = size_t(v);
    else if (flag == "--emails") o.emails = v;
    else return false;
  }
  return o.posts >= 0 && o.emails >= 0 && o.folders >= 1 && o.folders <= 64 && o.thread_posts >= 1 &&
         o.thread_posts <= 100 && o.size >= 1 && o.size < 8192 && o.posts + o.emails > 0;
}

// Fills the folders round-robin with threads of `thread_posts` posts, and the caller's e-mail.
bool fill(board::MailStore& store, const Options& o, const std::string& caller) {
  const uint16_t day = 46000;
  std::vector<uint16_t> open_thread(size_t(o.folders), 0);
  std::vector<int> in_thread(size_t(o.folders), 0);
  for (int f = 0; f < o.folders; ++f)
    if (!store.set_folder(f, "Folder " + std::to_string(f))) return false;
  for (long i = 0; i < o.posts; ++i) {
    size_t f = size_t(i % o.folders);
    // A post a minute: the posts' times rise through the thread.
    uint16_t time = uint16_t((i / 60 % 24) * 128 + i % 60);
    std::optional<uint16_t> thread;
    if (in_thread[f] > 0 && in_thread[f] < o.thread_posts) thread = open_thread[f];
    auto number = store.post(uint16_t(f), thread, "Poster " + std::to_string(i % 7), "Subject " + std::to_string(i),
                             post_text(o.size, unsigned(i)), uint16_t(day + i / 1440), time);
    if (!number) return false;
    open_thread[f] = *number;
    in_thread[f] = thread ? in_thread[f] + 1 : 1;
  }
  for (long i = 0; i < o.emails; ++i) {
    board::Email e;
    e.recipient = caller;
    e.sender = "Sender " + std::to_string(i % 5);
    e.subject = "Mail " + std::to_string(i);
    e.date = day;
    e.time = uint16_t((i / 60 % 24) * 128 + i % 60);
    e.text = post_text(o.size, unsigned(i) + 7u);
    if (store.add_email(e) == 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: bench_collect [--posts N] [--folders F] [--thread-posts K] [--size BYTES] [--emails N] "
                 "[--keep]\n";
    return 2;
  }

  char dir_template[] = "/tmp/bench_collect.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::cerr << "bench_collect: cannot make a directory: " << std::strerror(errno) << "\n";
    return 1;
  }
  fs::path dir = dir_template;
  fs::create_directories(dir / "qwk");  // the packet's work folder, in the task's working directory

  board::BoardSettings settings;
  settings.dir = dir;
  settings.nodes = 1;
  std::string error;
  auto store = board::MailStore::open(dir, error);
  if (!store) {
    std::cerr << "bench_collect: " << error << "\n";
    return 1;
  }
  board::UserInfo caller;  // may read every folder
  caller.name = "Bench Caller";
  auto fill_start = Clock::now();
  if (!fill(*store, o, caller.name)) {
    std::cerr << "bench_collect: the board could not be filled\n";
    return 1;
  }
  double fill_seconds = std::chrono::duration<double>(Clock::now() - fill_start).count();

  auto image = board::SharedImage::create(board::image::kSize, error);
  if (!image) {
    std::cerr << "bench_collect: " << error << "\n";
    return 1;
  }
  util::SystemClock clock;
  board::HostLog log;
  board::HostCore core(settings, image->bytes(), clock, log);
  board::DataService data(*store, log, settings);
  core.set_data_service(&data);
  core.publish_folders(store->folders());
  board::TaskServer server(core, *image);
  CountingPort port;
  core.connect_caller(0, &port, caller);

  const std::string out_name = "bench_collect_task.out";
  rusage self_before{};
  getrusage(RUSAGE_SELF, &self_before);
  auto task = server.spawn_door(0, {"bench_collect_task", out_name}, dir);
  if (!task) {
    std::cerr << "bench_collect: the task could not be started\n";
    return 1;
  }
  // The local node's loop without caller input; the time spent answering the channel is summed.
  double answering = 0;
  board::BurstWait burst;
  while (server.alive(*task)) {
    std::vector<pollfd> fds;
    for (int fd : server.channel_fds()) fds.push_back({fd, POLLIN, 0});
    int timeout = server.next_timeout_ms();
    if (timeout < 0 || timeout > 200) timeout = 200;
    timeout = burst.timeout(core, timeout);
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && timeout > 0) core.idle();
    auto t0 = Clock::now();
    for (auto& p : fds)
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) server.on_readable(p.fd);
    server.service_waiting();
    answering += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  rusage self_after{}, children{};
  getrusage(RUSAGE_SELF, &self_after);
  getrusage(RUSAGE_CHILDREN, &children);

  std::string figures = testing_support::read_file(dir / out_name);
  std::error_code ec;
  uintmax_t dat_size = fs::file_size(dir / "messages.dat", ec);
  if (o.keep) std::cout << "board_dir " << dir.string() << "\n";
  else fs::remove_all(dir);
  if (figures.empty()) {
    std::cerr << "bench_collect: the task gave no figures\n";
    for (auto& line : log.lines()) std::cerr << "  host: " << line << "\n";
    return 1;
  }

  long messages = o.posts + o.emails;
  std::printf("posts %ld\nemails %ld\nfolders %d\nthread_posts %d\ntext_bytes %zu\n", o.posts, o.emails, o.folders,
              o.thread_posts, o.size);
  std::printf("fill_seconds %.2f\n", fill_seconds);
  std::cout << figures;
  std::printf("messages_dat_bytes %ju\n", dat_size);
  std::printf("screen_bytes %zu\n", port.shown);
  std::printf("host_cpu_us_per_message %.2f\n", (cpu_seconds(self_after) - cpu_seconds(self_before)) * 1e6 / double(messages));
  std::printf("host_answering_us_per_message %.2f\n", answering * 1e6 / double(messages));
  std::printf("task_cpu_us_per_message %.2f\n", cpu_seconds(children) * 1e6 / double(messages));
  for (auto& line : log.lines())
    if (line.find("refused") != std::string::npos) std::printf("host_log %s\n", line.c_str());
  return 0;
}
