// Fills a board made by `zelvic-host init DIR` with host messages for the download benchmark
// (scripts/bench-download): N folder posts of 1 to 3 KB of text in lines of at most 72
// characters, spread over a few folders, in threads of a varying number of responses, all dated
// today, so that a fresh caller's scan time collects every one.
//
//   bench_fill_board DIR [--posts N] [--folders F] [--emails N] [--user NAME]
//
// --folders F: folders to fill (at most 64); the sample board's folders are among them.
// --emails N:  e-mails for the caller NAME (default Sysop, as `zelvic-host init` makes it).
// Prints "key value" lines: posts, e-mails, text bytes and the time the filling took.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "bench/bench_text.h"
#include "board/data/mail_store.h"
#include "util/clock.h"
#include "util/datestamp.h"

namespace {

using bench::Random;

const char* const kWords[] = {
    "the",     "of",      "and",    "a",       "to",      "in",      "is",      "you",     "that",   "it",
    "he",      "was",     "for",    "on",      "are",     "as",      "with",    "his",     "they",   "I",
    "at",      "be",      "this",   "have",    "from",    "or",      "one",     "had",     "by",     "word",
    "but",     "not",     "what",   "all",     "were",    "we",      "when",    "your",    "can",    "said",
    "there",   "use",     "an",     "each",    "which",   "she",     "do",      "how",     "their",  "if",
    "modem",   "baud",    "packet", "reader",  "offline", "mail",    "board",   "sysop",   "door",   "reply",
    "upload",  "download", "node",  "echo",    "network", "message", "folder",  "thread",  "file",   "archive",
    "zmodem",  "protocol", "line",  "call",    "caller",  "night",   "weekend", "program", "version", "setup",
    "printer", "drive",   "memory", "screen",  "keyboard", "config", "batch",   "driver",  "serial", "port"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kNames[] = {"Ann Whitlow", "Bert Kessler", "Carla Ruiz",   "Dan Oyelaran", "Edith Marsh",
                              "Frank Lutz",  "Gina Palermo", "Hal Brennan",  "Irene Sato",   "Jack Mercer",
                              "Kim Delacroix", "Len Fairweather", "Mona Quist", "Ned Abbott", "Olga Petrova"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// A text of about `size` bytes, some of them opening with a quoted line, and a signature.
std::string message_text(Random& r, size_t size, const std::string& author) {
  const bench::TextStyle style{
      kWords, [](Random& g) { return " > " + std::string(kNames[g.below(kNameCount)]).substr(0, 1) + "> "; }, true};
  return bench::message_text(r, size, style) + "\r--- " + author + "\r";
}

struct Options {
  std::string dir;
  long posts = 10000;
  int folders = 6;
  long emails = 0;
  std::string user = "Sysop";
};

bool parse(int argc, char** argv, Options& o) {
  const bool known = bench::parse_fill_args(argc, argv, o.dir, [&](const std::string& arg, const std::string& v) {
    if (arg == "--posts") o.posts = std::atol(v.c_str());
    else if (arg == "--folders") o.folders = std::atoi(v.c_str());
    else if (arg == "--emails") o.emails = std::atol(v.c_str());
    else if (arg == "--user") o.user = v;
    else return false;
    return true;
  });
  return known && o.posts >= 0 && o.emails >= 0 && o.folders >= 1 && o.folders <= 64;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: bench_fill_board DIR [--posts N] [--folders F] [--emails N] [--user NAME]\n";
    return 2;
  }
  std::string error;
  auto store = board::MailStore::open(o.dir, error);
  if (!store) {
    std::cerr << "bench_fill_board: " << error << "\n";
    return 1;
  }
  auto start = std::chrono::steady_clock::now();

  // Folders the sample board has keep their names; the others are added.
  std::vector<bool> named(64, false);
  for (const auto& [number, name] : store->folders())
    if (number >= 0 && number < 64) named[size_t(number)] = true;
  static const char* const kTopics[] = {"General", "Linux Corner", "Hardware", "Programming", "For Sale",
                                        "Games",   "Networks",     "Music",    "Writers"};
  for (int f = 0; f < o.folders; ++f)
    if (!named[size_t(f)] &&
        !store->set_folder(f, f < 9 ? kTopics[f] : "Topic " + std::to_string(f))) {
      std::cerr << "bench_fill_board: a folder could not be made\n";
      return 1;
    }

  // Posted today, in the hours before now, one a few seconds after the other in time order (the
  // packed time counts minutes; several posts share a minute).
  util::SystemClock clock;
  util::DateStamp now;
  util::datestamp_now(now, clock);
  const uint16_t today = now.day_number;
  const long minutes_today = long(now.packed_time / 128) * 60 + (now.packed_time & 63);
  auto time_of = [&](long i, long n) {
    long minute = n > 0 ? minutes_today * i / n : minutes_today;
    return util::packed_time_of(int(minute / 60), int(minute % 60));
  };

  Random r{0x5eed1234u};
  struct Open {
    uint16_t number = 0;
    int left = 0;  // responses still to come
    std::string subject;
  };
  std::vector<Open> open(size_t(o.folders));
  uint64_t bytes = 0;
  for (long i = 0; i < o.posts; ++i) {
    // Busier folders first: folder f gets a share that falls with f.
    size_t f = r.below(size_t(o.folders) * (size_t(o.folders) + 1) / 2);
    size_t folder = 0;
    for (size_t share = size_t(o.folders); f >= share; f -= share--) ++folder;
    Open& t = open[folder];
    std::string author = kNames[r.below(kNameCount)];
    std::optional<uint16_t> thread;
    std::string subject;
    if (t.left > 0) {
      thread = t.number;
      subject = "Re: " + t.subject;
      --t.left;
    } else {
      subject = std::string(kWords[50 + r.below(kWordCount - 50)]) + " " + kWords[50 + r.below(kWordCount - 50)] +
                " question #" + std::to_string(i);
      // Most threads get a few responses, some many, some none.
      size_t kind = r.below(10);
      t.left = kind < 2 ? 0 : kind < 8 ? int(1 + r.below(6)) : int(10 + r.below(30));
      t.subject = subject;
    }
    std::string text = message_text(r, 1024 + r.below(2048), author);
    bytes += text.size();
    auto number = store->post(uint16_t(folder), thread, author, subject.substr(0, 25), text, today, time_of(i, o.posts));
    if (!number) {
      std::cerr << "bench_fill_board: post " << i << " could not be stored\n";
      return 1;
    }
    if (!thread) t.number = *number;
  }
  for (long i = 0; i < o.emails; ++i) {
    board::Email e;
    e.recipient = o.user;
    e.sender = kNames[r.below(kNameCount)];
    e.subject = "About your upload " + std::to_string(i);
    e.date = today;
    e.time = time_of(i, o.emails);
    e.text = message_text(r, 512 + r.below(1536), e.sender);
    bytes += e.text.size();
    if (store->add_email(e) == 0) {
      std::cerr << "bench_fill_board: e-mail " << i << " could not be stored\n";
      return 1;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "posts " << o.posts << "\nemails " << o.emails << "\nfolders " << o.folders << "\ntext_bytes " << bytes
            << "\nfill_seconds " << seconds << "\n";
  return 0;
}
