// The caller's telnet connection on its own: what the caller sends is taken apart exactly as the
// protocol library alone would take it, however the reads cut it, and a transfer's relay moves
// both ways' bytes whole while it answers the caller's negotiation and holds a slow caller's
// program back.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <array>
#include <random>
#include <thread>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "board/net/telnet_input.h"
#include "board/net/telnet_port.h"

namespace {

using board::TelnetInput;
using board::TelnetPort;

const telnet_telopt_t kHostOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

std::string hex(std::string_view s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A protocol library as the host sets it up, writing down what it makes of the caller's bytes:
// the data, and every other event with the count of data bytes before it.
struct Recorder {
  telnet_t* t = telnet_init(kHostOptions, &Recorder::on_event, 0, this);
  std::string data;
  std::vector<std::string> events;
  TelnetInput* reader = nullptr;  // told when the library begins to inflate

  ~Recorder() { telnet_free(t); }
  static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto& r = *static_cast<Recorder*>(self);
    std::string at = " @" + std::to_string(r.data.size());
    switch (ev->type) {
      case TELNET_EV_DATA: r.data.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_SEND: r.events.push_back("send " + hex({ev->data.buffer, ev->data.size}) + at); break;
      case TELNET_EV_IAC: r.events.push_back("iac " + std::to_string(ev->iac.cmd) + at); break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        r.events.push_back("neg " + std::to_string(ev->type) + " " + std::to_string(ev->neg.telopt) + at);
        break;
      case TELNET_EV_SUBNEGOTIATION:
        r.events.push_back("sb " + std::to_string(ev->sub.telopt) + " " + hex({ev->sub.buffer, ev->sub.size}) + at);
        break;
      case TELNET_EV_COMPRESS:
        r.events.push_back("compress " + std::to_string(ev->compress.state) + at);
        if (r.reader && ev->compress.state) r.reader->hand_all_to_library();
        break;
      case TELNET_EV_WARNING: r.events.push_back("warning" + at); break;
      case TELNET_EV_ERROR: r.events.push_back("error" + at); break;
      default: r.events.push_back("event " + std::to_string(ev->type) + at); break;
    }
  }
};

// The stream through TelnetInput, cut before each offset in `cuts`.
void through_reader(std::string_view stream, const std::vector<size_t>& cuts, Recorder& r) {
  TelnetInput reader;
  r.reader = &reader;
  size_t from = 0;
  auto feed = [&](size_t to) {
    reader.take(stream.substr(from, to - from), r.data,
                [&](std::string_view command) { telnet_recv(r.t, command.data(), command.size()); });
    from = to;
  };
  for (size_t cut : cuts) feed(cut);
  feed(stream.size());
}

std::string random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// 0xFF doubled, as a caller's telnet sends its program's bytes.
std::string doubled(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\xff') out += c;
  }
  return out;
}

std::string zlib_stream(std::string_view s) {
  uLongf size = compressBound(uLong(s.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()));
  out.resize(size);
  return out;
}

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa", SE = "\xf0";

TEST(TelnetInput, TakesTheCallersBytesAsTheLibraryAloneWouldWhereverTheReadsCut) {
  struct Case {
    const char* what;
    std::string stream;
  };
  const std::vector<Case> cases = {
      {"data only", "plain text\r\n\x01\x7f\x80"},
      {"0xFF doubled, in runs and at both ends", IAC + IAC + "a" + IAC + IAC + IAC + IAC + "b" + IAC + IAC},
      {"negotiation between data: refused, taken, ended",
       "x" + IAC + WILL + "\x1f" + "y" + IAC + DO + "\x00" + IAC + DONT + "\x01" + IAC + WILL + "\x00" + "z" + IAC + WONT +
           "\x00"},
      {"a window size, one with 0xFF doubled inside",
       "a" + IAC + SB + "\x1f" + std::string("\x00\x50\x00\x18", 4) + IAC + SE + "b" + IAC + SB + "\x1f" +
           std::string("\x00", 1) + IAC + IAC + std::string("\x00\x18", 2) + IAC + SE + "c"},
      {"other commands: no-op, are-you-there, go-ahead, a stray end of subnegotiation",
       "1" + IAC + "\xf1" + "2" + IAC + "\xf6" + IAC + "\xf9" + IAC + SE + "3"},
      {"a long subnegotiation", "<" + IAC + SB + "\x18" + std::string(700, 'x') + IAC + SE + ">" + IAC + IAC + "!"},
      {"a command inside a subnegotiation", "<" + IAC + SB + "\x18" + "ab" + IAC + WILL + "\x1f" + "cd" + IAC + IAC + "e"},
      {"compression begun by the caller", "<" + IAC + SB + "\x56" + IAC + SE + zlib_stream("packed" + IAC + IAC + "!")},
      {"a Zmodem stream", doubled(random_bytes(3000, 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder whole;
    telnet_recv(whole.t, c.stream.data(), c.stream.size());
    ASSERT_FALSE(whole.data.empty());
    std::vector<std::vector<size_t>> cut_sets;
    for (size_t at = 1; at < c.stream.size(); ++at) cut_sets.push_back({at});
    std::vector<size_t> every;
    for (size_t at = 1; at < c.stream.size(); ++at) every.push_back(at);
    cut_sets.push_back(every);
    cut_sets.push_back({});
    for (const auto& cuts : cut_sets) {
      Recorder r;
      through_reader(c.stream, cuts, r);
      const std::string where =
          cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : std::to_string(cuts.size()) + " cuts";
      ASSERT_EQ(hex(r.data), hex(whole.data)) << where;
      ASSERT_EQ(r.events, whole.events) << where;
    }
  }
}

// One end of a socket pair, made non-blocking.
int nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Reads `fd` into `into` until `done` says so or a few seconds pass.
template <class Done>
bool read_until(int fd, std::string& into, Done done) {
  for (int waits = 0; !done() && waits < 500; ) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) {
      ++waits;
      continue;
    }
    char buf[65536];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    into.append(buf, size_t(r));
  }
  return done();
}

bool wait_done(const board::TransferRelay& relay) {
  for (int i = 0; i < 500 && !relay.done(); ++i) usleep(10000);
  return relay.done();
}

// A caller on one end of a socket pair, the host's port on the other, and a transfer program
// as the host runs one, its output a pipe and its input a socket pair: the relay runs between.
class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    int line[2], input[2], output[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, input), 0);
    ASSERT_EQ(pipe(output), 0);
    caller_ = line[0];
    program_reads_ = input[0];
    program_writes_ = output[1];
    host_ends_ = {input[1], output[0]};
    port_ = std::make_shared<TelnetPort>(nonblocking(line[1]));
    ASSERT_TRUE(port_->begin_transfer());
    relay_ = port_->relay_transfer(output[0], input[1], "first");
    ASSERT_NE(relay_, nullptr);
  }
  void TearDown() override {
    relay_.reset();
    port_.reset();
    for (int fd : {caller_, program_reads_, program_writes_, host_ends_[0], host_ends_[1]})
      if (fd >= 0) close(fd);
  }
  // What the caller's telnet makes of what it got: the data and the host's negotiation.
  static Recorder parsed(const std::string& got) {
    Recorder r;
    telnet_recv(r.t, got.data(), got.size());
    return r;
  }
  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t w = write(fd, bytes.data(), bytes.size());
      ASSERT_GT(w, 0);
      bytes.remove_prefix(size_t(w));
    }
  }
  // The program ends its output.
  void program_ends() { close(std::exchange(program_writes_, -1)); }

  int caller_ = -1, program_reads_ = -1, program_writes_ = -1;
  std::array<int, 2> host_ends_{-1, -1};
  std::shared_ptr<TelnetPort> port_;
  std::unique_ptr<board::TransferRelay> relay_;
};

// Commands in the caller's stream mid-transfer, cut across the caller's writes, are answered
// and left out of the program's bytes; 0xFF arrives once each way; the relay ends once the
// program's side has and all it wrote is out.
TEST_F(Relay, MovesBothWaysWholeAndAnswersTheCallersCommandsMidTransfer) {
  const std::string up = random_bytes(300000, 1) + std::string(5000, '\xff');
  const std::string down = random_bytes(400000, 2) + std::string(5000, '\xff') + "end";
  const std::string sent = doubled(up.substr(0, 1000)) + IAC + WILL + "\x1f" + doubled(up.substr(1000, 100000)) + IAC +
                           SB + "\x1f" + std::string("\x00\x50\x00", 3) + IAC + IAC + IAC + SE +
                           doubled(up.substr(101000)) + IAC + "\xf1";
  std::thread caller_writes([&] {
    // Cut into odd pieces, a command's bytes among them.
    for (size_t at = 0; at < sent.size();) {
      size_t n = std::min<size_t>(sent.size() - at, 1 + (at * 7919) % 9000);
      send_all(caller_, std::string_view(sent).substr(at, n));
      at += n;
    }
  });
  std::thread program_writes([&] { send_all(program_writes_, down); });
  std::string to_program, to_caller;
  // The refused window size is answered once the relay has come to it in the caller's stream,
  // which may be after the program's last byte has reached him: he reads on until both are in.
  auto refused = [&] { return hex(to_caller).find(hex(IAC + DONT + "\x1f")) != std::string::npos; };
  std::thread caller_reads([&] {
    read_until(caller_, to_caller, [&] { return parsed(to_caller).data.size() >= down.size() && refused(); });
  });
  EXPECT_TRUE(read_until(program_reads_, to_program, [&] { return to_program.size() >= 5 + up.size(); }));
  caller_writes.join();
  program_writes.join();
  caller_reads.join();
  EXPECT_TRUE(to_program == "first" + up) << to_program.size();
  Recorder caller_saw = parsed(to_caller);
  EXPECT_TRUE(caller_saw.data == down) << caller_saw.data.size();
  // The refused window size is answered DONT, on the caller's line among the program's bytes.
  EXPECT_TRUE(refused());
  EXPECT_FALSE(relay_->done());
  program_ends();
  EXPECT_TRUE(wait_done(*relay_));
  EXPECT_TRUE(port_->connected());
}

// A caller who takes nothing holds the program back: the host keeps no more than its backlog
// for him, and once he reads, every byte comes, in order.
TEST_F(Relay, ASlowCallerHoldsTheProgramBack) {
  const std::string down = random_bytes(size_t(24) << 20, 3);
  size_t written = 0;
  std::atomic<bool> stop{false};
  std::thread program_writes([&] {
    nonblocking(program_writes_);
    while (written < down.size() && !stop) {
      ssize_t w = write(program_writes_, down.data() + written, down.size() - written);
      if (w > 0) written += size_t(w);
      else usleep(1000);
    }
  });
  // The caller does not read: the program's writes stop well short of the file.
  size_t before = 0;
  for (int i = 0; i < 100; ++i) {
    usleep(20000);
    if (i > 10 && written == before) break;
    before = written;
  }
  EXPECT_LT(written, size_t(8) << 20);
  EXPECT_LE(port_->queued(), TelnetPort::kTransferBacklog + (size_t(256) << 10));
  std::string to_caller;
  const size_t on_the_line = doubled(down).size();  // and the host's first negotiation before it
  EXPECT_TRUE(read_until(caller_, to_caller, [&] { return to_caller.size() >= on_the_line; }));
  stop = true;
  program_writes.join();
  EXPECT_TRUE(parsed(to_caller).data == down);
}

// A caller who hangs up mid-transfer: the program's bytes no longer wait for him, and the relay
// ends with the program's side.
TEST_F(Relay, ACallerWhoHangsUpNoLongerHoldsTheProgram) {
  std::string junk = random_bytes(size_t(2) << 20, 4);
  send_all(program_writes_, junk.substr(0, 100000));
  close(caller_);
  caller_ = -1;
  send_all(program_writes_, junk);  // taken and dropped, though nobody reads
  EXPECT_FALSE(relay_->done());
  program_ends();
  EXPECT_TRUE(wait_done(*relay_));
  EXPECT_FALSE(port_->connected());
}

// A program that stops reading (a receiver stopped at the board's limit, say) costs the host no
// signal: what the caller still sends is dropped, and the relay ends with the program's output.
TEST_F(Relay, AProgramThatStopsReadingIsNoFault) {
  close(std::exchange(program_reads_, -1));
  send_all(caller_, doubled(random_bytes(size_t(1) << 20, 5)));
  usleep(100000);
  EXPECT_FALSE(relay_->done());
  program_ends();
  EXPECT_TRUE(wait_done(*relay_));
  EXPECT_TRUE(port_->connected());
}

}  // namespace
