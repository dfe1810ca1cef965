// zelvic-host mail, folder, post and file: the sysop fills the board and looks at it.
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>

#include "board/cli/cli.h"
#include "board/data/mail_store.h"
#include "util/clock.h"
#include "util/datestamp.h"

namespace board::cli {
namespace {

// The board's texts end their lines with a carriage return.
std::string text_from_stdin() {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i] == '\n' ? '\r' : in[i];
  }
  return out;
}

std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? '\n' : c;
  return out;
}

std::string stamp_text(uint16_t date, uint16_t time) {
  util::SystemClock clock;
  util::DateStamp s;
  s.day_number = date;
  s.packed_time = time;
  if (date == 0) return "(no date)";
  util::datestamp_text(s, clock);
  return util::full_date_text(s);
}

std::pair<uint16_t, uint16_t> now_words() {
  util::SystemClock clock;
  util::DateStamp s;
  util::datestamp_now(s, clock);
  return {s.day_number, s.packed_time};
}

std::unique_ptr<MailStore> open_store(const std::string& dir) {
  std::string error;
  if (!std::filesystem::exists(std::filesystem::path(dir) / "board.toml")) {
    std::cerr << "zelvic-host: " << dir << " is not a board (no board.toml)\n";
    return nullptr;
  }
  auto store = MailStore::open(dir, error);
  if (!store) std::cerr << "zelvic-host: " << error << "\n";
  return store;
}

}  // namespace

std::vector<Command> add_mail_commands(CLI::App& app) {
  std::vector<Command> out;

  // mail add / mail list
  auto* mail = app.add_subcommand("mail", "the board's e-mail");
  mail->require_subcommand(1);
  {
    struct O {
      std::string dir, to, from, subject;
      bool notify = false;
    };
    auto o = std::make_shared<O>();
    auto* sub = mail->add_subcommand("add", "send e-mail (the text from standard input)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("--to", o->to, "recipient")->required();
    sub->add_option("--from", o->from, "sender")->required();
    sub->add_option("--subject", o->subject)->required();
    sub->add_flag("--notify", o->notify, "the sender is told when the mail is read");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     Email e;
                     e.recipient = o->to;
                     e.sender = o->from;
                     e.subject = o->subject;
                     std::tie(e.date, e.time) = now_words();
                     e.state = o->notify ? 2 : 1;
                     e.text = text_from_stdin();
                     int64_t id = store->add_email(e);
                     if (id == 0) {
                       std::cerr << "zelvic-host: the e-mail could not be stored\n";
                       return 1;
                     }
                     std::cout << "E-mail " << id << " to " << e.recipient << "\n";
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir, to;
    };
    auto o = std::make_shared<O>();
    auto* sub = mail->add_subcommand("list", "show e-mail");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("--to", o->to, "only the e-mail of this recipient");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     static const char* states[] = {"read", "new", "new, notify sender"};
                     for (const Email& e : store->list_email(o->to)) {
                       std::cout << "#" << e.id << "  To: " << e.recipient << "  From: " << e.sender
                                 << "  Date: " << stamp_text(e.date, e.time)
                                 << "  State: " << (e.state <= 2 ? states[e.state] : "?") << "\n"
                                 << "Subject: " << e.subject << "\n"
                                 << shown(e.text) << "\n";
                     }
                     return 0;
                   }});
  }

  // folder add
  auto* folder = app.add_subcommand("folder", "the board's message folders");
  folder->require_subcommand(1);
  {
    struct O {
      std::string dir, name;
      int number = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = folder->add_subcommand("add", "name a folder (0 to 63)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("NUMBER", o->number)->required()->check(CLI::Range(0, 63));
    sub->add_option("NAME", o->name)->required();
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     if (o->name.empty() || o->name.size() > 29) {
                       std::cerr << "zelvic-host: a folder name has 1 to 29 characters\n";
                       return 1;
                     }
                     return store->set_folder(o->number, o->name) ? 0 : 1;
                   }});
  }

  // post add / post list
  auto* post = app.add_subcommand("post", "posts in the message folders");
  post->require_subcommand(1);
  {
    struct O {
      std::string dir, from, subject;
      int folder = 0;
      int thread = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = post->add_subcommand("add", "post into a folder (the text from standard input)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("FOLDER", o->folder)->required()->check(CLI::Range(0, 63));
    sub->add_option("--from", o->from)->required();
    sub->add_option("--subject", o->subject);
    sub->add_option("--thread", o->thread, "respond to the thread with this message number");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     bool named = false;
                     for (auto& [n, name] : store->folders()) named = named || n == o->folder;
                     if (!named) {
                       std::cerr << "zelvic-host: folder " << o->folder << " has no name (zelvic-host folder add)\n";
                       return 1;
                     }
                     auto [date, time] = now_words();
                     std::optional<uint16_t> thread;
                     if (o->thread > 0) thread = uint16_t(o->thread);
                     auto number = store->post(uint16_t(o->folder), thread, o->from, o->subject, text_from_stdin(),
                                               date, time);
                     if (!number) {
                       std::cerr << "zelvic-host: no thread " << o->thread << " in folder " << o->folder << "\n";
                       return 1;
                     }
                     std::cout << "Message " << *number << " in folder " << o->folder << "\n";
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir;
      int folder = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = post->add_subcommand("list", "show a folder's threads");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("FOLDER", o->folder)->required();
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     for (const Thread& t : store->list_threads(o->folder)) {
                       std::cout << "Message " << t.number << "  Subject: " << t.subject
                                 << "  Last post: " << stamp_text(t.date, t.time) << "  Responses: " << t.responses
                                 << "\n";
                       for (size_t k = 0; k < t.posts.size(); ++k) {
                         const Post& p = t.posts[k];
                         bool anonymous = !p.author.empty() && (static_cast<unsigned char>(p.author[0]) & 0x80);
                         auto text = store->read_text(p.text_position);
                         std::cout << "  " << (k == 0 ? "Opening" : "Response " + std::to_string(k)) << " by "
                                   << (anonymous ? "(anonymous)" : p.author) << ", " << stamp_text(p.date, p.time)
                                   << "\n" << shown(text.value_or("(text missing)")) << "\n";
                       }
                     }
                     return 0;
                   }});
  }

  // file add
  auto* file = app.add_subcommand("file", "the file catalogue");
  file->require_subcommand(1);
  {
    struct O {
      std::string dir, path, description;
      int library = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = file->add_subcommand("add", "list a file in a library's catalogue");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("LIBRARY", o->library)->required()->check(CLI::Range(0, 255));
    sub->add_option("PATH", o->path)->required()->check(CLI::ExistingFile);
    sub->add_option("--description", o->description);
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     CatalogueFile f;
                     f.library = uint16_t(o->library);
                     f.name = std::filesystem::path(o->path).filename().string().substr(0, 12);
                     f.size = uint32_t(std::filesystem::file_size(o->path));
                     f.upload_date = now_words().first;
                     for (char c : o->description) f.description += c == '\n' ? '\r' : c;
                     return store->add_file(f) != 0 ? 0 : 1;
                   }});
  }
  return out;
}

}  // namespace board::cli
