// The web server's benchmark (not a test: nothing here passes or fails on a figure).
//
//   bench_web ZELVIC-HOST FILL-BOARD CERT KEY [--callers N] [--posts N] [--rounds R]
//
// A board of N callers (default 32) and N folder posts (default 10,000; bench_fill_board), so
// that every caller's packet holds all of them, copied afresh for every round:
//   1. R interleaved rounds (default 3; --rounds), each of: N callers fetch their packets at
//      once over HTTPS (curl, HTTP Basic) from web nodes; the same over plain HTTP; the same N
//      callers at once over telnet and Zmodem ([D], the questions, rz).  The order of the three
//      turns from round to round, so that a load on the machine falls on each alike; every
//      round prints its ratios to telnet (median and slowest packet);
//   2. one caller's page (a browser's session): the door's count of what his packet would hold,
//      before he fetches it, five times;
//   3. one caller's packet over HTTPS against curl of the same file from a static HTTPS file
//      server on loopback (openssl s_server -WWW, with the same certificate).
// For 1: the slowest and the median time per packet, and the host's processor time per caller
// (the host process and its doors, which it waits for: utime+stime+cutime+cstime).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/telnet_caller.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The processor time of a process and the children it has waited for, in seconds.
double process_cpu(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream s(text.substr(paren + 2));
  std::string field;
  std::vector<std::string> f;
  while (s >> field) f.push_back(field);
  if (f.size() < 15) return 0;
  // After the name: state(0) ... utime(11) stime(12) cutime(13) cstime(14).
  double ticks = std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14]);
  return ticks / double(sysconf(_SC_CLK_TCK));
}

struct Host {
  fs::path dir;
  int port = 0, web = 0;
  pid_t pid = -1;
};

bool prepare(Host& h, bool tls = true) {
  h.port = free_port();
  h.web = free_port();
  std::string toml = read_file(h.dir / "board.toml");
  toml = toml.substr(0, toml.find("\n[web]"));
  std::ofstream(h.dir / "board.toml") << toml << "\n[web]\nlisten = \"127.0.0.1:" << h.web << "\"\n"
                                      << (tls ? "cert = \"cert.pem\"\nkey = \"key.pem\"\n" : "")
                                      << "nodes = NODES\nconnections_per_address = 32\n";
  return true;
}

bool launch(const std::string& host, Host& h, int nodes) {
  std::string toml = read_file(h.dir / "board.toml");
  toml.replace(toml.find("NODES"), 5, std::to_string(nodes));
  std::ofstream(h.dir / "board.toml") << toml;
  h.pid = fork();
  if (h.pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::string listen = "127.0.0.1:" + std::to_string(h.port);
    execl(host.c_str(), host.c_str(), "serve", h.dir.c_str(), "--listen", listen.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 400; ++i) {
    if (read_file(h.dir / "host.log").find(" nodes on 127.0.0.1:" + std::to_string(h.port)) != std::string::npos) return true;
    usleep(25000);
  }
  return false;
}

void stop(Host& h) {
  if (h.pid <= 0) return;
  kill(h.pid, SIGTERM);
  waitpid(h.pid, nullptr, 0);
  h.pid = -1;
}

std::string caller_name(int i) { return "Caller " + std::to_string(i + 1); }
std::string password(int i) { return "password " + std::to_string(i + 1); }

struct Round {
  std::vector<double> seconds;
  double host_cpu = 0;
  int whole = 0;
};

void report(const char* what, Round r, int callers) {
  std::sort(r.seconds.begin(), r.seconds.end());
  std::printf("%s: %d of %d packets whole; per packet median %.2f s, slowest %.2f s; host processor %.3f s per caller\n",
              what, r.whole, callers, r.seconds[r.seconds.size() / 2], r.seconds.back(), r.host_cpu / callers);
}

// `cert` empty: plain HTTP.
Round https_round(const std::string& host, Host& h, int callers, const fs::path& cert, const fs::path& into) {
  Round r;
  r.seconds.resize(size_t(callers));
  if (!launch(host, h, callers)) return r;
  double cpu0 = process_cpu(h.pid);
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<size_t>(callers), 0);
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      auto t0 = Clock::now();
      fs::path file = into / ("https-" + std::to_string(i) + ".qwk");
      const std::string to = cert.empty() ? "http://127.0.0.1:" : "--cacert " + quoted(cert) + " https://localhost:";
      ok[size_t(i)] = shell("curl -sf -u '" + caller_name(i) + ":" + password(i) + "' -o " + quoted(file) + " " + to +
                            std::to_string(h.web) + "/packet") == 0;
      r.seconds[size_t(i)] = seconds_since(t0);
    });
  for (auto& t : threads) t.join();
  // The doors end a moment after their packets went out; their time is counted once reaped.
  for (int i = 0; i < 200 && read_file(h.dir / "host.log").find("door has ended") == std::string::npos; ++i) usleep(50000);
  sleep(3);
  r.host_cpu = process_cpu(h.pid) - cpu0;
  for (int v : ok) r.whole += v;
  stop(h);
  return r;
}

Round telnet_round(const std::string& host, Host& h, int callers, const fs::path& into) {
  Round r;
  r.seconds.resize(size_t(callers));
  if (!launch(host, h, callers)) return r;
  double cpu0 = process_cpu(h.pid);
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<size_t>(callers), 0);
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      auto t0 = Clock::now();
      std::string from = "127.0.0." + std::to_string(2 + i);
      Caller c(h.port, from.c_str());
      fs::path dir = into / ("telnet-" + std::to_string(i));
      fs::create_directories(dir);
      bool good = c.log_in(caller_name(i), password(i)) && c.wait_for("[Q]uit");
      c.type("d");
      for (const char* q : {"Collect new email (y/N)?", "Collect new public messages (y/N)?", "Collect new bulletins (y/N)?",
                            "Collect new File listings (y/N)?"}) {
        good = good && c.wait_for(q);
        c.type(std::string(q).find("bulletins") != std::string::npos || std::string(q).find("File") != std::string::npos ? "n" : "y");
      }
      // Collecting and packing 32 packets at once outlasts one step's wait: a few of them.
      bool ready = false;
      for (int tries = 0; good && !ready && tries < 15; ++tries) ready = c.wait_for("[Z]modem or [Q]uit: ");
      good = good && ready;
      c.type("z");
      good = good && c.run_transfer({"rz", "-b", "-q", "-y"}, dir) == 0;
      good = good && c.wait_for("try again (y/N)?");
      c.type("n");
      good = good && c.wait_for("Set High Msg Pointers (Y/n)?");
      c.type("y");
      r.seconds[size_t(i)] = seconds_since(t0);
      good = good && c.wait_for("[Q]uit");
      c.type("q");
      c.wait_closed();
      ok[size_t(i)] = good;
    });
  for (auto& t : threads) t.join();
  sleep(3);
  r.host_cpu = process_cpu(h.pid) - cpu0;
  for (int v : ok) r.whole += v;
  stop(h);
  return r;
}

// One caller's page, five times: the door counts what his packet would hold before each.
void page_round(const std::string& host, Host& h, const fs::path& cert, const fs::path& into) {
  if (!launch(host, h, 1)) return;
  const std::string base = "https://localhost:" + std::to_string(h.web);
  const fs::path jar = into / "cookies", page = into / "page.html";
  const std::string curl = "curl -sf --cacert " + quoted(cert) + " -b " + quoted(jar) + " -c " + quoted(jar);
  shell(curl + " -o /dev/null -H 'Origin: " + base + "' --data-urlencode 'name=" + caller_name(0) +
        "' --data-urlencode 'password=" + password(0) + "' " + base + "/login");
  std::vector<double> seconds;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    shell(curl + " -o " + quoted(page) + " " + base + "/");
    seconds.push_back(seconds_since(t0));
  }
  stop(h);
  std::sort(seconds.begin(), seconds.end());
  const std::string html = read_file(page);
  size_t at = html.find("In all: ");
  std::string all = at == std::string::npos ? "no count on the page" : html.substr(at, html.find('\n', at) - at);
  std::printf("page: the count before his packet (%s) median %.3f s, slowest %.3f s (5 views)\n", all.c_str(), seconds[2],
              seconds[4]);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_web ZELVIC-HOST FILL-BOARD CERT KEY [--callers N] [--posts N]\n");
    return 2;
  }
  const std::string host = argv[1], fill = argv[2];
  const fs::path cert = fs::absolute(argv[3]), key = fs::absolute(argv[4]);
  int callers = 32;
  long posts = 10000;
  int rounds = 3;
  for (int i = 5; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--callers") callers = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--posts") posts = std::atol(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (callers < 1 || callers > 32) {
    std::fprintf(stderr, "bench_web: --callers 1 to 32\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-web-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl, base = work / "base";
  if (shell(host + " init " + quoted(base) + " >/dev/null") != 0 ||
      shell(fill + " " + quoted(base) + " --posts " + std::to_string(posts) + " >/dev/null") != 0)
    return 1;
  for (int i = 0; i < callers; ++i)
    if (shell("printf '%s\\n' '" + password(i) + "' | " + host + " user add " + quoted(base) + " '" + caller_name(i) +
              "' --screen standard >/dev/null") != 0)
      return 1;
  std::string toml = read_file(base / "board.toml");
  // Every caller logs in at the same moment: calls at the login may hold every node (by default
  // they leave one for a caller who has logged in, and the last to come would take a place).
  toml.replace(toml.find("nodes = 4"), 9, "nodes = " + std::to_string(callers) + "\nlogin_nodes = " + std::to_string(callers));
  toml.replace(toml.find("node_folders = false"), 20, "node_folders = true");
  std::ofstream(base / "board.toml") << toml;
  fs::copy_file(cert, base / "cert.pem");
  fs::copy_file(key, base / "key.pem");
  // Each round on fresh copies: a download moves its caller's pointers.
  auto fresh = [&](const std::string& name, bool tls) {
    Host h{work / name};
    std::error_code gone;
    fs::remove_all(h.dir, gone);
    fs::copy(base, h.dir, fs::copy_options::recursive);
    prepare(h, tls);
    return h;
  };
  fs::path into = work / "in";
  fs::create_directories(into);

  for (int round = 0; round < rounds; ++round) {
    Round https, http, telnet;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: { Host h = fresh("https", true); https = https_round(host, h, callers, cert, into); break; }
        case 1: { Host h = fresh("http", false); http = https_round(host, h, callers, {}, into); break; }
        case 2: { Host h = fresh("telnet", true); telnet = telnet_round(host, h, callers, into); break; }
      }
    }
    std::printf("round %d of %d\n", round + 1, rounds);
    report("  HTTPS ", https, callers);
    report("  HTTP  ", http, callers);
    report("  telnet", telnet, callers);
    auto slowest = [](const Round& r) { return r.seconds.empty() ? 0.0 : *std::max_element(r.seconds.begin(), r.seconds.end()); };
    std::printf("  HTTPS/telnet: median %.2f, slowest %.2f; HTTP/telnet: median %.2f, slowest %.2f\n",
                median(https.seconds) / median(telnet.seconds), slowest(https) / slowest(telnet),
                median(http.seconds) / median(telnet.seconds), slowest(http) / slowest(telnet));
  }
  {
    Host h = fresh("page", true);
    page_round(host, h, cert, into);
  }
  Host c = fresh("one", true);
  // One caller over HTTPS against a static HTTPS file server of the same packet.
  Round one = https_round(host, c, 1, cert, into);
  fs::path packet = into / "https-0.qwk";
  std::error_code ec;
  auto size = fs::file_size(packet, ec);
  int port = free_port();
  pid_t server = fork();
  if (server == 0) {
    if (chdir(into.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", std::to_string(port).c_str(), "-cert",
           cert.c_str(), "-key", key.c_str(), nullptr);
    _exit(127);
  }
  usleep(500000);
  std::vector<double> plain;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    shell("curl -sf --cacert " + quoted(cert) + " -o /dev/null https://localhost:" + std::to_string(port) + "/https-0.qwk");
    plain.push_back(seconds_since(t0));
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::sort(plain.begin(), plain.end());
  std::printf("one caller: %.2f s for his packet of %llu bytes over HTTPS (the door builds it); "
              "curl of the same file from a static HTTPS server: %.3f s (median of 5)\n",
              one.seconds.empty() ? 0.0 : one.seconds[0], (unsigned long long)size, plain[2]);
  fs::remove_all(work, ec);
  return 0;
}
