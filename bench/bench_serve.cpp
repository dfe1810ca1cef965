// Benchmarks of zelvic-host serve (not tests: nothing here passes or fails on a figure).
//
//   bench_serve throughput ZELVIC-HOST SEND-DOOR [--mb N] [--rounds N]
//     Zmodem of an N MB file (default 20) from the board to a telnet caller: the host runs
//     SEND-DOOR on the caller's node, which has the loader start sz; the caller relays the data
//     bytes to and from its own rz.  Against it, sz and rz joined by a plain loopback socket.
//
//   bench_serve parallel ZELVIC-HOST SEND-DOOR [--callers N] [--mb N] [--rounds N]
//     Each round, side by side: N plain sz/rz pairs at once against N telnet callers (default 8)
//     of one board downloading the N MB file by Zmodem at once (the whole and every caller's
//     rate, the slowest against the fastest), then one caller alone against 2N callers at once
//     (default 16) who each download the file and upload one of the same size: the time of the
//     last to finish against the one's, and the host's processor time (its relay threads and
//     loop) per caller in both.  Every file is compared with what was sent.  Each run also shows
//     where the processor time went per MB moved: the host's relays and loop, the host's sz and
//     rz, the callers' rz and sz and their telnet clients (for the plain pairs, sz and rz), and
//     each caller's own duration beside the time from the common start.
//
//   bench_serve idle ZELVIC-HOST [--callers N] [--seconds N]
//     N callers (default 32) logged in and idle at the door's menu for the window (default 60 s):
//     the processor time of the hosts and all their doors (the scheduler's sums), as a share of
//     one core.  The door lets one caller of a board in at a time, so every caller has a board
//     of its own (one node each): the figure holds N hosts as well as N doors.
//
//   bench_serve idle-board ZELVIC-HOST [--callers N] [--seconds N]
//     One host serving a board of N nodes (default 32), every node called: one caller idle at the
//     door's menu (the door lets one in at a time) and the others at the login's name prompt
//     (each from an address of its own, with a login time longer than the window).  The processor
//     time of the host and the door, as a share of one core.
//
//   bench_serve idle-doors ZELVIC-HOST [--callers N] [--seconds N]
//     One host serving a board of N nodes (default 32) with node_folders on, so the door takes a
//     caller on every node: N callers of their own names (each from an address of its own), all
//     idle at the door's menu.  The processor time of the host and of its N doors, as a share
//     of one core.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/telnet_caller.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

struct Board {
  fs::path dir;
  int port = 0;
  pid_t pid = -1;
};

fs::path make_temp() {
  char tmpl[] = "/tmp/bench-serve-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  return tmpl;
}

bool make_board(const std::string& host, const fs::path& dir, const std::string& door_command, int nodes = 1,
                int login_time = 0, bool node_folders = false) {
  if (shell(host + " init " + quoted(dir) + " >/dev/null") != 0) return false;
  std::string toml = read_file(dir / "board.toml");
  size_t at = toml.find("nodes = 4");
  if (at == std::string::npos) return false;
  toml.replace(at, 9, "nodes = " + std::to_string(nodes));
  if (node_folders) {
    size_t f = toml.find("node_folders = false");
    if (f == std::string::npos) return false;
    toml.replace(f, 20, "node_folders = true");
  }
  if (login_time > 0) {
    size_t l = toml.find("login_time = ");
    if (l == std::string::npos) return false;
    toml.replace(l, toml.find('\n', l) - l, "login_time = " + std::to_string(login_time));
  }
  if (!door_command.empty()) {
    size_t d = toml.find("door_command = ");
    size_t end = toml.find('\n', d);
    toml.replace(d, end - d, "door_command = '" + door_command + "'");
  }
  std::ofstream(dir / "board.toml") << toml;
  return true;
}

bool start(const std::string& host, Board& b) {
  b.port = free_port();
  b.pid = fork();
  if (b.pid == 0) {
    std::string listen = "127.0.0.1:" + std::to_string(b.port);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(host.c_str(), host.c_str(), "serve", b.dir.c_str(), "--listen", listen.c_str(), nullptr);
    _exit(127);
  }
  return b.pid > 0;
}

void stop(Board& b) {
  if (b.pid <= 0) return;
  kill(b.pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(b.pid, nullptr, WNOHANG) == b.pid) {
      b.pid = -1;
      return;
    }
    usleep(50000);
  }
  kill(b.pid, SIGKILL);
  waitpid(b.pid, nullptr, 0);
  b.pid = -1;
}

bool log_in(Caller& c, const std::string& name = "Sysop", const std::string& password = "sysop") {
  if (!c.log_in(name, password) || !c.wait_for("ANSI graphics (y/N)? ")) return false;
  c.type("n");
  return true;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool same_file(const fs::path& a, const fs::path& b) { return shell("cmp -s " + quoted(a) + " " + quoted(b)) == 0; }

// sz and rz on the two ends of one loopback TCP connection; the programs' processor time (user
// and system) in `sz_cpu` and `rz_cpu` when given.
double plain_socket_round(const fs::path& file, const fs::path& into, double* sz_cpu = nullptr,
                          double* rz_cpu = nullptr) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int one_end = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(one_end, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int other_end = accept(listener, nullptr, nullptr);
  close(listener);
  auto run = [](int fd, const fs::path& dir, std::vector<const char*> argv) {
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fd, 0);
      dup2(fd, 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      argv.push_back(nullptr);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  };
  auto t0 = Clock::now();
  pid_t receiver = run(other_end, into, {"rz", "-b", "-q", "-y"});
  pid_t sender = run(one_end, file.parent_path(), {"sz", "-b", "-q", file.filename().c_str()});
  close(one_end);
  close(other_end);
  int s1 = 0, s2 = 0;
  rusage u1{}, u2{};
  wait4(sender, &s1, 0, &u1);
  wait4(receiver, &s2, 0, &u2);
  double t = seconds_since(t0);
  if (sz_cpu) *sz_cpu = Caller::cpu_seconds(u1);
  if (rz_cpu) *rz_cpu = Caller::cpu_seconds(u2);
  return WIFEXITED(s1) && WEXITSTATUS(s1) == 0 && WIFEXITED(s2) && WEXITSTATUS(s2) == 0 ? t : -1;
}

int throughput(const std::string& host, const std::string& door, int mb, int rounds) {
  fs::path work = make_temp();
  Board b{work / "board"};
  if (!make_board(host, b.dir, door + " zmsend big.qwk")) return 1;
  fs::path file = b.dir / "door" / "big.qwk";
  {
    // Random bytes: Zmodem escapes its control bytes and telnet doubles 0xFF in both cases alike.
    std::mt19937_64 rng(6);
    std::string bytes(size_t(mb) << 20, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  double bytes = double(fs::file_size(file));
  if (!start(host, b)) return 1;

  std::vector<double> telnet, plain;
  for (int r = 0; r < rounds; ++r) {
    fs::path into = work / ("telnet-" + std::to_string(r));
    fs::create_directories(into);
    Caller c(b.port);
    if (!c.connected() || !log_in(c)) {
      std::fprintf(stderr, "bench_serve: the login failed\n%s\n", c.screen.c_str());
      stop(b);
      return 1;
    }
    auto t0 = Clock::now();
    int status = c.run_transfer({"rz", "-b", "-q", "-y"}, into);
    double t = seconds_since(t0);
    if (status != 0 || !same_file(file, into / "big.qwk")) {
      std::fprintf(stderr, "bench_serve: the telnet transfer failed (rz status %d)\n", status);
      stop(b);
      return 1;
    }
    telnet.push_back(t);
    c.wait_closed();

    fs::path plain_into = work / ("plain-" + std::to_string(r));
    fs::create_directories(plain_into);
    double p = plain_socket_round(file, plain_into);
    if (p < 0 || !same_file(file, plain_into / "big.qwk")) {
      std::fprintf(stderr, "bench_serve: the plain socket transfer failed\n");
      stop(b);
      return 1;
    }
    plain.push_back(p);
    fs::remove_all(into);
    fs::remove_all(plain_into);
  }
  stop(b);
  std::sort(telnet.begin(), telnet.end());
  std::sort(plain.begin(), plain.end());
  double t = telnet[telnet.size() / 2], p = plain[plain.size() / 2];
  std::printf("file_bytes %.0f\nrounds %d\n", bytes, rounds);
  std::printf("telnet_node_seconds_median %.3f\ntelnet_node_MB_per_s %.1f\n", t, bytes / t / 1e6);
  std::printf("plain_socket_seconds_median %.3f\nplain_socket_MB_per_s %.1f\n", p, bytes / p / 1e6);
  std::printf("telnet_share_of_plain_percent %.1f   (goal: at least 80)\n", 100.0 * p / t);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

// A file of /proc, empty when its process or thread has gone meanwhile.
std::string read_proc(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fd);
  return out;
}

// Each thread of a process and its time on a processor so far in nanoseconds, from the scheduler's
// own sums (/proc/PID/task/TID/schedstat); threads that have ended are not in it.
std::map<pid_t, uint64_t> thread_run_ns(pid_t pid) {
  std::map<pid_t, uint64_t> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t tid = pid_t(std::atoi(e->d_name));
    if (tid <= 0) continue;
    std::istringstream in(read_proc(dir + "/" + e->d_name + "/schedstat"));
    uint64_t ns = 0;
    if (in >> ns) out[tid] = ns;
  }
  closedir(d);
  return out;
}

// The time a process's threads have been on a processor so far, in seconds, to the nanosecond.
// The idle windows read this rather than the clock ticks of /proc/PID/stat: a process that wakes
// on a timer for a few microseconds at a time runs just after a tick and is done before the next,
// so ticks mostly miss it.  Threads that ended before the reading are not in it (an idle window
// has none).
double cpu_seconds(pid_t pid) {
  uint64_t ns = 0;
  for (const auto& [tid, run] : thread_run_ns(pid)) ns += run;
  return double(ns) / 1e9;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream in(stat.substr(close_paren + 2));
    std::string state;
    pid_t ppid = 0;
    if (in >> state >> ppid && ppid == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The processor time of hosts and their doors (the hosts' children) over an idle window of
// `seconds`, as shares of one core in percent; the window begins a second after the call, once
// the logins' last work has settled.
struct IdleShare {
  double window = 0;
  double hosts = 0;
  double doors = 0;
  size_t door_processes = 0;
};

IdleShare idle_share(const std::vector<pid_t>& hosts, int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<pid_t> doors;
  for (pid_t h : hosts)
    for (pid_t child : children_of(h)) doors.push_back(child);
  auto sum = [](const std::vector<pid_t>& pids) {
    double t = 0;
    for (pid_t p : pids) t += cpu_seconds(p);
    return t;
  };
  const double host_before = sum(hosts), door_before = sum(doors);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  IdleShare share;
  share.window = seconds_since(t0);
  share.hosts = 100.0 * (sum(hosts) - host_before) / share.window;
  share.doors = 100.0 * (sum(doors) - door_before) / share.window;
  share.door_processes = doors.size();
  return share;
}

int idle(const std::string& host, int callers, int seconds) {
  fs::path work = make_temp();
  std::vector<Board> boards(static_cast<size_t>(callers));
  for (int i = 0; i < callers; ++i) {
    boards[size_t(i)].dir = work / ("board-" + std::to_string(i));
    if (!make_board(host, boards[size_t(i)].dir, "")) return 1;
    if (!start(host, boards[size_t(i)])) return 1;
  }
  std::vector<std::unique_ptr<Caller>> lines;
  bool all_in = true;
  // One login at a time: the password checks are slow by design and take memory while they run.
  for (auto& b : boards) {
    auto c = std::make_unique<Caller>(b.port);
    if (!c->connected() || !log_in(*c) || !c->wait_for("[Q]uit\r\n: ")) {
      std::fprintf(stderr, "bench_serve: a caller did not reach the menu\n%s\n", c->screen.c_str());
      all_in = false;
      break;
    }
    lines.push_back(std::move(c));
  }
  int status = 1;
  if (all_in) {
    std::vector<pid_t> hosts;
    for (auto& b : boards) hosts.push_back(b.pid);
    const IdleShare share = idle_share(hosts, seconds);
    std::printf("callers %d\nwindow_seconds %.1f\ndoor_processes %zu\n", callers, share.window, share.door_processes);
    std::printf("hosts_percent_of_one_core %.3f\ndoors_percent_of_one_core %.3f\n", share.hosts, share.doors);
    std::printf("total_percent_of_one_core %.3f   (goal: under 2)\n", share.hosts + share.doors);
    status = share.door_processes == size_t(callers) ? 0 : 1;
    if (status != 0) std::fprintf(stderr, "bench_serve: %zu doors found for %d callers\n", share.door_processes, callers);
  }
  for (auto& c : lines) c->type("q");
  for (auto& c : lines) c->wait_closed();
  for (auto& b : boards) stop(b);
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}

// The file of a transfer run: random bytes (Zmodem escapes its control bytes and telnet doubles
// 0xFF alike in every run).
bool write_random(const fs::path& file, int mb, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size_t(mb) << 20, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  return bool(out.flush());
}

// The machine's busy and idle clock ticks so far, all cores together (/proc/stat).
std::pair<long long, long long> machine_ticks() {
  std::istringstream in(read_proc("/proc/stat"));
  std::string cpu;
  long long v[8] = {};
  in >> cpu;
  for (auto& x : v) in >> x;
  long long idle = v[3] + v[4];
  return {v[0] + v[1] + v[2] + v[5] + v[6] + v[7], idle};
}

// User+system time from /proc/PID/stat (or a thread's /proc/PID/task/TID/stat), in seconds:
// `own` its threads' (ended ones too), `children` that of the children it has waited for.
struct ProcCpu {
  double own = 0, children = 0;
};
ProcCpu proc_cpu(const std::string& stat_path) {
  std::string stat = read_proc(stat_path);
  size_t close_paren = stat.rfind(')');
  ProcCpu out;
  if (close_paren == std::string::npos) return out;
  std::istringstream in(stat.substr(close_paren + 2));
  std::string field;
  long long v[4] = {};
  for (int i = 3; i <= 17 && in >> field; ++i)
    if (i >= 14) v[i - 14] = std::stoll(field);
  const double tick = double(sysconf(_SC_CLK_TCK));
  out.own = double(v[0] + v[1]) / tick;
  out.children = double(v[2] + v[3]) / tick;
  return out;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The run time of every thread of a process in nanoseconds (/proc/PID/task/TID/schedstat),
// sampled every few milliseconds from a thread of its own while it runs: threads that end between
// two samples lose at most that much of theirs.  Finer than the clock ticks of /proc/PID/stat.
class ThreadClock {
 public:
  explicit ThreadClock(pid_t pid) : pid_(pid) {
    sample();
    first_ = last_;
    sampler_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex_);
        if (!frozen_) sample();
      }
    });
  }
  ~ThreadClock() {
    stop_ = true;
    sampler_.join();
  }
  // Stops counting: the figures below are as of now.
  void freeze() {
    std::lock_guard lock(mutex_);
    if (!frozen_) sample();
    frozen_ = true;
  }
  // Seconds run since the start by the thread `tid`, and by all the others together.
  double of(pid_t tid) {
    std::lock_guard lock(mutex_);
    return double(last_[tid] - first_[tid]) / 1e9;
  }
  double of_all_but(pid_t tid) {
    std::lock_guard lock(mutex_);
    uint64_t sum = 0;
    for (auto& [t, ns] : last_)
      if (t != tid) sum += ns - first_[t];
    return double(sum) / 1e9;
  }

 private:
  void sample() {
    for (const auto& [tid, ns] : thread_run_ns(pid_))
      if (ns >= last_[tid]) last_[tid] = ns;
  }

  pid_t pid_;
  std::mutex mutex_;
  std::map<pid_t, uint64_t> first_, last_;
  bool frozen_ = false;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

struct CallTimes {
  double seconds = -1;  // from the common start to the end of the caller's last transfer
  double own = -1;      // from the caller's own start to the end of its last transfer
  double download = 0;  // the download's own duration (the rest is the upload's)
  bool whole = false;   // every file arrived whole
};

// Where the processor time of a run of transfers went, in seconds.
struct CallCpu {
  double relays = 0;           // the host's threads but its loop: the relays
  double loop = 0;             // the host's loop
  double host_programs = 0;    // the host's sz and rz (and the doors, which wait meanwhile)
  double callers = 0;          // the callers' telnet clients (threads of this benchmark)
  double caller_programs = 0;  // the callers' rz and sz
  double busy = 0;             // the machine's cores, percent busy
};

struct CallRun {
  std::vector<CallTimes> times;
  double wall = 0;  // until the last transfer ended (not the hang-ups after)
  CallCpu cpu;
};

// `callers` callers log in one after another (their doors wait in the loader for the caller's
// program), then all start at once: each downloads big.qwk and, when `upload`, sends its own
// file of the same size, which the door stores as up<node>.rep.  The host's processor time is
// taken from the start until the last transfer ended (the logins' password checks before are
// left out); its children's once every call has ended.
CallRun call_at_once(Board& b, const fs::path& work, int callers, bool upload, const fs::path& file) {
  const fs::path sent = work / "upload.rep";
  std::vector<std::unique_ptr<Caller>> lines;
  for (int i = 0; i < callers; ++i) {
    auto c = std::make_unique<Caller>(b.port);
    if (!c->connected() || !log_in(*c)) {
      std::fprintf(stderr, "bench_serve: a login failed\n%s\n", c->screen.c_str());
      return {};
    }
    lines.push_back(std::move(c));
  }
  CallRun run;
  run.times.resize(static_cast<size_t>(callers));
  std::vector<double> caller_cpu(static_cast<size_t>(callers)), program_cpu(static_cast<size_t>(callers));
  std::vector<std::thread> threads;
  std::mutex ended_mutex;
  int ended = 0;
  const std::string stat = "/proc/" + std::to_string(b.pid) + "/stat";
  ProcCpu host_at_start = proc_cpu(stat);
  ThreadClock host_threads(b.pid);
  auto machine_at_start = machine_ticks();
  auto t0 = Clock::now();
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      auto own_start = Clock::now();
      double cpu_start = thread_cpu_seconds();
      Caller& c = *lines[size_t(i)];
      fs::path into = work / ("caller-" + std::to_string(i));
      fs::create_directories(into);
      bool whole = c.run_transfer({"rz", "-b", "-q", "-y"}, into) == 0;
      run.times[size_t(i)].download = seconds_since(own_start);
      program_cpu[size_t(i)] = c.program_cpu_seconds;
      if (whole && upload) {
        fs::copy_file(sent, into / "upload.rep", fs::copy_options::overwrite_existing);
        whole = c.run_transfer({"sz", "-b", "-q", "upload.rep"}, into) == 0;
        program_cpu[size_t(i)] += c.program_cpu_seconds;
      }
      run.times[size_t(i)].seconds = seconds_since(t0);
      run.times[size_t(i)].own = seconds_since(own_start);
      run.times[size_t(i)].whole = whole;
      caller_cpu[size_t(i)] = thread_cpu_seconds() - cpu_start;
      {
        std::lock_guard lock(ended_mutex);
        if (++ended == callers) {
          host_threads.freeze();
          run.cpu.loop = host_threads.of(b.pid);
          run.cpu.relays = host_threads.of_all_but(b.pid);
          auto m = machine_ticks();
          long long used = m.first - machine_at_start.first, idle = m.second - machine_at_start.second;
          run.cpu.busy = used + idle > 0 ? 100.0 * double(used) / double(used + idle) : 0;
        }
      }
      c.wait_closed();
    });
  }
  for (auto& t : threads) t.join();
  // The doors end after their calls: their transfers' programs have all been waited for by then.
  for (int i = 0; i < 100 && !children_of(b.pid).empty(); ++i) usleep(20000);
  run.cpu.host_programs = proc_cpu(stat).children - host_at_start.children;
  for (int i = 0; i < callers; ++i) {
    run.cpu.callers += caller_cpu[size_t(i)];
    run.cpu.caller_programs += program_cpu[size_t(i)];
    if (!same_file(file, work / ("caller-" + std::to_string(i)) / "big.qwk")) run.times[size_t(i)].whole = false;
  }
  for (auto& t : run.times) run.wall = std::max(run.wall, t.seconds);
  if (upload) {
    // The uploads are stored under the door's names, one per node: each must be the file sent.
    int stored = 0;
    for (const auto& e : fs::directory_iterator(b.dir / "door")) {
      std::string name = e.path().filename().string();
      if (name.rfind("up", 0) != 0 || e.path().extension() != ".rep") continue;
      if (same_file(sent, e.path())) ++stored;
      fs::remove(e.path());
    }
    if (stored != callers)
      for (auto& t : run.times) t.whole = false;
  }
  for (int i = 0; i < callers; ++i) fs::remove_all(work / ("caller-" + std::to_string(i)));
  return run;
}

// The processor time of a run per MB moved (one way), split as above.
std::string cpu_per_mb(const CallCpu& c, double mb) {
  char line[400];
  std::snprintf(line, sizeof line,
                "processor ms per MB: host relays %.2f, host loop %.2f, host's sz/rz %.2f, callers' rz/sz %.2f, "
                "callers' telnet clients %.2f",
                1e3 * c.relays / mb, 1e3 * c.loop / mb, 1e3 * c.host_programs / mb, 1e3 * c.caller_programs / mb,
                1e3 * c.callers / mb);
  return line;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int parallel(const std::string& host, const std::string& door, int callers, int mb, int rounds) {
  fs::path work = make_temp();
  Board downloads{work / "downloads"}, both{work / "both"};
  if (!make_board(host, downloads.dir, door + " zmsend big.qwk", callers) ||
      !make_board(host, both.dir, door + " zmsend big.qwk ; zmrecv up%N.rep", 2 * callers))
    return 1;
  {
    // The uploads may be larger than a board takes by default.
    std::string toml = read_file(both.dir / "board.toml");
    size_t at = toml.find("receive_limit_mib = ");
    if (at == std::string::npos) return 1;
    toml.replace(at, toml.find('\n', at) - at, "receive_limit_mib = " + std::to_string(std::max(64, 2 * mb)));
    std::ofstream(both.dir / "board.toml") << toml;
  }
  fs::path file = downloads.dir / "door" / "big.qwk";
  if (!write_random(file, mb, 6) || !write_random(work / "upload.rep", mb, 7)) return 1;
  fs::copy_file(file, both.dir / "door" / "big.qwk");
  const fs::path both_file = both.dir / "door" / "big.qwk";
  if (!start(host, downloads) || !start(host, both)) return 1;
  const double bytes = double(fs::file_size(file));
  const double file_mb = bytes / 1e6;
  int status = 0;
  std::vector<double> shares, spreads, own_spreads, slowdowns, cpu_growth, plain_slowdowns;
  std::printf("file_bytes %.0f\ncallers %d (downloads), %d (downloads and uploads)\n", bytes, callers, 2 * callers);
  for (int r = 0; r < rounds && status == 0; ++r) {
    // N plain pairs at once.
    std::vector<double> plain(static_cast<size_t>(callers)), sz_cpu(plain.size()), rz_cpu(plain.size());
    std::vector<std::thread> pairs;
    for (int i = 0; i < callers; ++i)
      pairs.emplace_back([&, i] {
        fs::path into = work / ("plain-" + std::to_string(i));
        fs::create_directories(into);
        plain[size_t(i)] = plain_socket_round(file, into, &sz_cpu[size_t(i)], &rz_cpu[size_t(i)]);
        if (!same_file(file, into / "big.qwk")) plain[size_t(i)] = -1;
        fs::remove_all(into);
      });
    for (auto& t : pairs) t.join();
    double plain_wall = *std::max_element(plain.begin(), plain.end());
    double plain_spread = plain_wall / *std::min_element(plain.begin(), plain.end());
    double plain_sz = 0, plain_rz = 0;
    for (size_t i = 0; i < plain.size(); ++i) plain_sz += sz_cpu[i], plain_rz += rz_cpu[i];
    // N telnet callers at once.
    CallRun got = call_at_once(downloads, work, callers, false, file);
    bool ok = got.times.size() == size_t(callers) &&
              std::none_of(plain.begin(), plain.end(), [](double t) { return t < 0; });
    double fastest = 1e9, slowest = 0, own_fastest = 1e9, own_slowest = 0;
    for (auto& c : got.times) {
      ok = ok && c.whole;
      fastest = std::min(fastest, c.seconds);
      slowest = std::max(slowest, c.seconds);
      own_fastest = std::min(own_fastest, c.own);
      own_slowest = std::max(own_slowest, c.own);
    }
    if (!ok) {
      std::fprintf(stderr, "bench_serve: a transfer of round %d failed\n", r + 1);
      status = 1;
      break;
    }
    double plain_rate = callers * bytes / plain_wall / 1e6, telnet_rate = callers * bytes / got.wall / 1e6;
    shares.push_back(100.0 * telnet_rate / plain_rate);
    spreads.push_back(slowest / fastest);
    own_spreads.push_back(own_slowest / own_fastest);
    std::printf("round %d: %d plain pairs %.1f MB/s in all; %d telnet callers %.1f MB/s in all (%.1f%%), each %.1f to %.1f "
                "MB/s, slowest/fastest %.2f (own durations %.2f; plain pairs %.2f); host processor time per caller %.3f s\n",
                r + 1, callers, plain_rate, callers, telnet_rate, shares.back(), bytes / slowest / 1e6,
                bytes / fastest / 1e6, spreads.back(), own_spreads.back(), plain_spread,
                (got.cpu.relays + got.cpu.loop) / callers);
    std::printf("   plain pairs, processor ms per MB: sz %.2f, rz %.2f\n", 1e3 * plain_sz / (callers * file_mb),
                1e3 * plain_rz / (callers * file_mb));
    std::printf("   telnet callers, %s; cores %.0f%% busy\n", cpu_per_mb(got.cpu, callers * file_mb).c_str(), got.cpu.busy);

    // One caller alone, then 2N at once, each downloading and uploading.
    CallRun one = call_at_once(both, work, 1, true, both_file);
    CallRun many = call_at_once(both, work, 2 * callers, true, both_file);
    ok = one.times.size() == 1 && one.times[0].whole && many.times.size() == size_t(2 * callers);
    for (auto& c : many.times) ok = ok && c.whole;
    if (!ok) {
      std::fprintf(stderr, "bench_serve: a download and upload of round %d failed\n", r + 1);
      status = 1;
      break;
    }
    double cpu_one = one.cpu.relays + one.cpu.loop, cpu_many = (many.cpu.relays + many.cpu.loop) / (2 * callers);
    double many_fastest = 1e9;
    std::vector<double> downs, ups;
    for (auto& c : many.times) {
      many_fastest = std::min(many_fastest, c.seconds);
      downs.push_back(c.download);
      ups.push_back(c.own - c.download);
    }
    std::string in_order = "   each in login order, download+upload s:";
    for (size_t i = 0; i < downs.size(); ++i) {
      char one_caller[32];
      std::snprintf(one_caller, sizeof one_caller, " %.2f+%.2f", downs[i], ups[i]);
      in_order += one_caller;
    }
    std::sort(downs.begin(), downs.end());
    std::sort(ups.begin(), ups.end());
    slowdowns.push_back(many.wall / one.wall);
    cpu_growth.push_back(cpu_many / cpu_one);
    std::printf("round %d: 1 caller %.2f s; %d callers at once %.2f s (%.2fx; the first done in %.2f s); host processor "
                "time per caller %.3f s alone, %.3f s among %d (%.2fx); the machine's cores %.0f%% busy meanwhile\n",
                r + 1, one.wall, 2 * callers, many.wall, slowdowns.back(), many_fastest, cpu_one, cpu_many, 2 * callers,
                cpu_growth.back(), many.cpu.busy);
    // The machine's own scaling for comparison: plain pairs, each moving the file twice in turn.
    auto plain_pairs = [&](int n) {
      std::vector<std::thread> ts;
      std::vector<double> each(static_cast<size_t>(n), -1);
      auto t0 = Clock::now();
      for (int i = 0; i < n; ++i)
        ts.emplace_back([&, i] {
          fs::path into = work / ("both-plain-" + std::to_string(i));
          fs::create_directories(into);
          double a = plain_socket_round(both_file, into), b = a < 0 ? -1 : plain_socket_round(both_file, into);
          each[size_t(i)] = a < 0 || b < 0 ? -1 : a + b;
          fs::remove_all(into);
        });
      for (auto& t : ts) t.join();
      double wall = seconds_since(t0);
      return std::any_of(each.begin(), each.end(), [](double t) { return t < 0; }) ? -1.0 : wall;
    };
    double plain_one = plain_pairs(1), plain_many = plain_pairs(2 * callers);
    if (plain_one > 0 && plain_many > 0) {
      plain_slowdowns.push_back(plain_many / plain_one);
      std::printf("   for comparison, plain pairs moving the file twice: 1 pair %.2f s; %d pairs at once %.2f s (%.2fx)\n",
                  plain_one, 2 * callers, plain_many, plain_slowdowns.back());
    }
    std::printf("   1 caller: download %.2f s, upload %.2f s; %d callers: downloads %.2f to %.2f s, uploads %.2f to %.2f s\n",
                one.times[0].download, one.times[0].own - one.times[0].download, 2 * callers, downs.front(), downs.back(),
                ups.front(), ups.back());
    std::printf("%s\n", in_order.c_str());
    std::printf("   1 caller, %s\n", cpu_per_mb(one.cpu, 2 * file_mb).c_str());
    std::printf("   %d callers, %s\n", 2 * callers, cpu_per_mb(many.cpu, 2 * callers * 2 * file_mb).c_str());
  }
  stop(downloads);
  stop(both);
  if (status == 0) {
    std::printf("telnet_share_of_plain_percent_median %.1f   (goal: at least 80)\n", median(shares));
    std::printf("slowest_over_fastest_median %.2f   (goal: at most 1.5)\n", median(spreads));
    std::printf("slowest_over_fastest_own_durations_median %.2f\n", median(own_spreads));
    std::printf("many_over_one_time_median %.2f   (goal: at most 2 on 8 cores or more; this machine has %ld)\n",
                median(slowdowns), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("host_cpu_per_caller_many_over_one_median %.2f   (goal: not above 1)\n", median(cpu_growth));
    if (!plain_slowdowns.empty())
      std::printf("plain_pairs_many_over_one_time_median %.2f   (the same for plain pairs, no host)\n",
                  median(plain_slowdowns));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}

int idle_board(const std::string& host, int callers, int seconds) {
  fs::path work = make_temp();
  Board b{work / "board"};
  if (!make_board(host, b.dir, "", callers, 3600) || !start(host, b)) return 1;
  std::vector<std::unique_ptr<Caller>> lines;
  auto door = std::make_unique<Caller>(b.port);
  bool all_in = door->connected() && log_in(*door) && door->wait_for("[Q]uit\r\n: ");
  if (!all_in) std::fprintf(stderr, "bench_serve: the caller did not reach the menu\n%s\n", door->screen.c_str());
  for (int i = 1; i < callers && all_in; ++i) {
    std::string from = "127.0.0." + std::to_string(1 + i);
    auto c = std::make_unique<Caller>(b.port, from.c_str());
    if (!c->connected() || !c->wait_for("Name: ")) {
      std::fprintf(stderr, "bench_serve: caller %d did not reach the name prompt\n%s\n", i + 1, c->screen.c_str());
      all_in = false;
    }
    lines.push_back(std::move(c));
  }
  int status = 1;
  if (all_in) {
    const IdleShare share = idle_share({b.pid}, seconds);
    std::printf("nodes %d\nwindow_seconds %.1f\ndoor_processes %zu\n", callers, share.window, share.door_processes);
    std::printf("host_percent_of_one_core %.3f\ndoor_percent_of_one_core %.3f\n", share.hosts, share.doors);
    std::printf("total_percent_of_one_core %.3f\n", share.hosts + share.doors);
    status = share.door_processes == 1 ? 0 : 1;
    if (status != 0) std::fprintf(stderr, "bench_serve: %zu doors found for one caller in the door\n", share.door_processes);
  }
  if (all_in) door->type("q");
  door->wait_closed();
  lines.clear();
  stop(b);
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}

int idle_doors(const std::string& host, int callers, int seconds) {
  fs::path work = make_temp();
  Board b{work / "board"};
  if (!make_board(host, b.dir, "", callers, 0, true)) return 1;
  auto name = [](int i) { return "Caller" + std::to_string(i + 1); };
  auto password = [](int i) { return "idle-" + std::to_string(i + 1) + "-word"; };
  for (int i = 0; i < callers; ++i) {
    fs::path line = work / "password";
    std::ofstream(line) << password(i) << "\n";
    if (shell(host + " user add " + quoted(b.dir) + " " + name(i) + " < " + quoted(line) + " >/dev/null") != 0) {
      std::fprintf(stderr, "bench_serve: user add %s failed\n", name(i).c_str());
      return 1;
    }
  }
  if (!start(host, b)) return 1;
  std::vector<std::unique_ptr<Caller>> lines;
  bool all_in = true;
  // One login at a time: the password checks are slow by design and take memory while they run.
  for (int i = 0; i < callers && all_in; ++i) {
    std::string from = "127.0.0." + std::to_string(1 + i);
    auto c = std::make_unique<Caller>(b.port, from.c_str());
    if (!c->connected() || !log_in(*c, name(i), password(i)) || !c->wait_for("[Q]uit\r\n: ")) {
      std::fprintf(stderr, "bench_serve: caller %d did not reach the menu\n%s\n", i + 1, c->screen.c_str());
      all_in = false;
    }
    lines.push_back(std::move(c));
  }
  int status = 1;
  if (all_in) {
    const IdleShare share = idle_share({b.pid}, seconds);
    std::printf("nodes %d\ncallers_at_the_menu %d\nwindow_seconds %.1f\ndoor_processes %zu\n", callers, callers,
                share.window, share.door_processes);
    std::printf("host_percent_of_one_core %.3f\ndoors_percent_of_one_core %.3f\n", share.hosts, share.doors);
    std::printf("total_percent_of_one_core %.3f   (goal: under 1.2)\n", share.hosts + share.doors);
    status = share.door_processes == size_t(callers) ? 0 : 1;
    if (status != 0) std::fprintf(stderr, "bench_serve: %zu doors found for %d callers\n", share.door_processes, callers);
  }
  for (auto& c : lines)
    if (all_in) c->type("q");
  for (auto& c : lines)
    if (all_in) c->wait_closed();
  lines.clear();
  stop(b);
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_serve throughput ZELVIC-HOST SEND-DOOR [--mb N] [--rounds N]\n"
               "       bench_serve parallel ZELVIC-HOST SEND-DOOR [--callers N] [--mb N] [--rounds N]\n"
               "       bench_serve idle ZELVIC-HOST [--callers N] [--seconds N]\n"
               "       bench_serve idle-board ZELVIC-HOST [--callers N] [--seconds N]\n"
               "       bench_serve idle-doors ZELVIC-HOST [--callers N] [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::map<std::string, int> numbers = {{"--mb", 20}, {"--rounds", 3}, {"--callers", 32}, {"--seconds", 60}};
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (numbers.count(args[i]) && i + 1 < args.size()) {
      int value = std::atoi(args[i + 1].c_str());
      if (value <= 0) return usage();
      numbers[args[i]] = value;
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() == 3 && words[0] == "throughput")
    return throughput(words[1], words[2], numbers["--mb"], numbers["--rounds"]);
  if (words.size() == 3 && words[0] == "parallel") {
    int callers = std::find(args.begin(), args.end(), "--callers") == args.end() ? 8 : numbers["--callers"];
    return parallel(words[1], words[2], callers, numbers["--mb"], numbers["--rounds"]);
  }
  if (words.size() == 2 && words[0] == "idle") return idle(words[1], numbers["--callers"], numbers["--seconds"]);
  if (words.size() == 2 && words[0] == "idle-board")
    return idle_board(words[1], numbers["--callers"], numbers["--seconds"]);
  if (words.size() == 2 && words[0] == "idle-doors")
    return idle_doors(words[1], numbers["--callers"], numbers["--seconds"]);
  return usage();
}
