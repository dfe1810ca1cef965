// zelvic-host mail, folder, post and file: the sysop fills the board, looks at it and takes out
// what he put in.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "board/cli/cli.h"
#include "board/base/log.h"
#include "board/cli/terminal_text.h"
#include "board/data/mail_store.h"
#include "board/data/user_store.h"
#include "util/clock.h"
#include "util/datestamp.h"

namespace board::cli {
namespace {

// Builds the mail, folder, post and file command groups, whose actions share a pattern: open the
// store, check the numbers and names given, do one thing in the store and print the result.
// open_store reports its own fault, so an action that gets no store just returns 1. Stored texts
// for the mail and post listings go through terminal_text before they are printed, bodies by way
// of `shown` and one-line values by way of `field`. Dates travel as two 16-bit words, made by
// now_words and turned back into text by stamp_text.
std::string shown(const std::string& text) { return board::terminal_text(text, true); }
std::string field(const std::string& text) { return board::terminal_text(text); }

std::string stamp_text(uint16_t date, uint16_t time) {
  util::SystemClock clock;
  util::DateStamp s;
  s.day_number = date;
  s.packed_time = time;
  // A day number of 0 stands for no date, so it is answered before any conversion.
  if (date == 0) return "(no date)";
  util::datestamp_text(s, clock);
  return util::full_date_text(s);
}

// Both words come from one reading of the clock, so the date and the time belong to the same
// moment even around midnight.
std::pair<uint16_t, uint16_t> now_words() {
  util::SystemClock clock;
  util::DateStamp s;
  util::datestamp_now(s, clock);
  return {s.day_number, s.packed_time};
}

// The store of an existing board; nullptr when it is none (the fault is told).
std::unique_ptr<MailStore> open_store(const std::string& dir) {
  std::string error;
  auto settings = open_board(dir, error);
  std::unique_ptr<MailStore> store;
  if (settings) {
    // What opening the board's database changed goes to the host's log and to the sysop.
    HostLog log;
    std::string log_error;
    // A log that cannot be opened is only a warning; the command goes on, and the sysop still sees
    // the lines on standard error.
    if (!log.to_file(settings->dir / "host.log", settings->log_limit_bytes, log_error)) std::cerr << "zelvic-host: " << log_error << "\n";
    // The callback holds `log` by reference and `log` ends with this function, so the store must
    // not call it once open_store has returned.
    store = MailStore::open(settings->dir, error, [&](const std::string& line) {
      log.log(line);
      std::cerr << "zelvic-host: " << line << "\n";
    });
  }
  // `error` holds the fault of whichever step failed, opening the board or opening its database.
  // It is printed here, and the callers must not report it again.
  if (!store) fail(error);
  return store;
}

// Looks among the named folders only, so a folder number without a name is refused by the post
// commands.
bool folder_named(MailStore& store, int number) {
  for (auto& [n, name] : store.folders())
    if (n == number) return true;
  return false;
}

}  // namespace

// Each block below declares its own O and registers one sub-command. The action holds the shared
// options, so they outlast this function and are there for the parser to fill. The returned list
// pairs each sub-command with its action, for the caller to run the one that was chosen.
std::vector<Command> add_mail_commands(CLI::App& app) {
  std::vector<Command> out;

  auto* mail = app.add_subcommand("mail", "the board's e-mail");
  // Asks CLI11 for exactly one sub-command, so "mail" alone is an error and not a command that
  // does nothing.
  mail->require_subcommand(1);
  {
    struct O {
      std::string dir, to, from, subject;
      bool notify = false, force = false;
    };
    auto o = std::make_shared<O>();
    auto* sub = mail->add_subcommand("add", "send e-mail (the text from standard input)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("--to", o->to, "recipient, a user of the board")->required();
    sub->add_option("--from", o->from, "sender")->required();
    sub->add_option("--subject", o->subject)->required();
    sub->add_flag("--notify", o->notify, "the sender is told when the mail is read");
    sub->add_flag("--force", o->force, "send it even when the board has no user of that name");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     std::string error;
                     Email e;
                     e.recipient = o->to;
                     // The check catches a mistyped name, which would leave mail that no user of
                     // the board can read. With --force the name is stored as typed.
                     if (!o->force) {
                       auto users = UserStore::open(std::filesystem::absolute(o->dir), error);
                       // When the user store does not open, `user` is empty as well. `users` is
                       // therefore tested first, or the fault would be told as an unknown name.
                       auto user = users ? users->find(o->to) : std::nullopt;
                       if (!users) return fail(error);
                       if (!user) return fail(no_user(o->to) + " (--force sends it all the same)");
                       // The mail is addressed to the name as the user store has it, not as it was
                       // typed.
                       e.recipient = user->name;
                     }
                     e.sender = o->from;
                     e.subject = o->subject;
                     std::tie(e.date, e.time) = now_words();
                     // 1 is new and 2 is new with a notice to the sender; 0, which mail list shows
                     // as read, is not given to new mail. These values are the indexes of the
                     // `states` table in mail list.
                     e.state = o->notify ? 2 : 1;
                     // Standard input is read after the recipient has been checked, so the sysop
                     // does not type a whole text only to be told that the name is unknown.
                     auto text = text_from_stdin(error);
                     if (!text) return fail(error);
                     e.text = std::move(*text);
                     int64_t id = store->add_email(e);
                     // The store answers 0 when nothing was stored, so 0 is not a number a stored
                     // e-mail can have.
                     if (id == 0) return fail("the e-mail could not be stored");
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
                     // Indexed by Email::state. A value above 2 is printed as a question mark,
                     // since it would read past the end of the table.
                     static const char* states[] = {"read", "new", "new, notify sender"};
                     for (const Email& e : store->list_email(o->to)) {
                       std::cout << "#" << e.id << "  To: " << field(e.recipient) << "  From: " << field(e.sender)
                                 << "  Date: " << stamp_text(e.date, e.time)
                                 << "  State: " << (e.state <= 2 ? states[e.state] : "?") << "\n"
                                 << "Subject: " << field(e.subject) << "\n"
                                 << shown(e.text) << "\n";
                     }
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir;
      int64_t id = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = mail->add_subcommand("remove", "delete an e-mail (its number as mail list shows it)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("ID", o->id, "the e-mail's number")->required();
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     // A false answer is told as a number that is not there, so removing the same
                     // e-mail twice ends with status 1 the second time.
                     if (!store->remove_email(o->id)) return fail("no e-mail " + std::to_string(o->id) + " on this board");
                     std::cout << "E-mail " << o->id << " deleted.\n";
                     return 0;
                   }});
  }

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
    // CLI11 tests the range while parsing, so a number outside 0 to 63 does not reach the action.
    sub->add_option("NUMBER", o->number)->required()->check(CLI::Range(0, 63));
    sub->add_option("NAME", o->name)->required();
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     // The length is counted in bytes, so an accented letter in UTF-8 takes two of
                     // the 29. The name column of folder list is as wide.
                     if (o->name.empty() || o->name.size() > 29) return fail("a folder name has 1 to 29 characters");
                     // The call both names a new folder and passes on a name for a number that may
                     // already have one; no check for an earlier name is made here.
                     if (!store->set_folder(o->number, o->name)) return fail("the folder could not be stored");
                     return 0;
                   }});
  }
  {
    auto dir = std::make_shared<std::string>();
    auto* sub = folder->add_subcommand("list", "list the named folders");
    sub->add_option("DIR", *dir)->required();
    out.push_back({sub, [dir] {
                     auto store = open_store(*dir);
                     if (!store) return 1;
                     std::printf("%-6s  %-29s  %s\n", "folder", "name", "threads");
                     // The thread count comes from listing each folder's threads in full, so the
                     // time this takes grows with the content of the board.
                     for (auto& [n, name] : store->folders())
                       std::printf("%-6d  %-29s  %zu\n", n, name.c_str(), store->list_threads(n).size());
                     return 0;
                   }});
  }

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
    sub->add_option("FOLDER", o->folder)->required();
    sub->add_option("--from", o->from, "author")->required();
    sub->add_option("--subject", o->subject, "subject of a new thread")->required();
    sub->add_option("--thread", o->thread, "respond to the thread with this message number");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     // This comes before the casts to 16 bits below. A folder number such as 65537
                     // would turn into 1 there, but it is looked up here as it was typed.
                     if (!folder_named(*store, o->folder)) return fail(no_folder(o->folder));
                     if (o->thread > 0 && !store->thread_by_number(uint16_t(o->folder), uint16_t(o->thread)))
                       return fail("no thread " + std::to_string(o->thread) + " in folder " + std::to_string(o->folder));
                     std::string error;
                     auto text = text_from_stdin(error);
                     if (!text) return fail(error);
                     auto [date, time] = now_words();
                     // Left empty, it asks the store for a new thread; set, it makes the post a
                     // response to that thread. --thread has the default 0, so 0 counts as not
                     // given.
                     std::optional<uint16_t> thread;
                     if (o->thread > 0) thread = uint16_t(o->thread);
                     // The author and subject are handed over as typed; unlike the recipient of
                     // mail add, the author is not looked up among the users.
                     auto number = store->post(uint16_t(o->folder), thread, o->from, o->subject, *text, date, time);
                     if (!number) return fail("the post could not be stored");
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
                     if (!folder_named(*store, o->folder)) return fail(no_folder(o->folder));
                     for (const Thread& t : store->list_threads(o->folder)) {
                       std::cout << "Message " << t.number << "  Subject: " << field(t.subject)
                                 << "  Last post: " << stamp_text(t.date, t.time) << "  Responses: " << t.responses
                                 << "\n";
                       // Post 0 opens the thread, so the index k is also the response number: the
                       // second post is shown as Response 1, the number that post remove takes
                       // with --response.
                       for (size_t k = 0; k < t.posts.size(); ++k) {
                         const Post& p = t.posts[k];
                         // The top bit of the author's first byte marks an anonymous post. A name
                         // starting with 0x41 is shown, one starting with 0xC1 is not. The
                         // emptiness test comes first because an empty author has no first byte to
                         // look at.
                         bool anonymous = !p.author.empty() && (static_cast<unsigned char>(p.author[0]) & 0x80);
                         // A post carries only the position of its text, which is read separately.
                         // When that fails, the listing says so for this post and goes on with the
                         // next.
                         auto text = store->read_text(p.text_position);
                         std::cout << "  " << (k == 0 ? "Opening" : "Response " + std::to_string(k)) << " by "
                                   << (anonymous ? "(anonymous)" : field(p.author)) << ", " << stamp_text(p.date, p.time)
                                   << "\n" << shown(text.value_or("(text missing)")) << "\n";
                       }
                     }
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir;
      int folder = 0, number = 0, response = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = post->add_subcommand("remove", "delete a thread, or one response of it");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("FOLDER", o->folder)->required();
    sub->add_option("MESSAGE", o->number, "the thread's message number")->required();
    sub->add_option("--response", o->response, "only this response (1 for the first)");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     if (!folder_named(*store, o->folder)) return fail(no_folder(o->folder));
                     std::string where = " in folder " + std::to_string(o->folder);
                     std::string thread = "thread " + std::to_string(o->number);
                     // The range is tested before the number is cut to 16 bits. Without that,
                     // 65537 would become 1 and the command would delete thread 1.
                     if (o->number < 1 || o->number > 65535 || !store->thread_by_number(uint16_t(o->folder), uint16_t(o->number)))
                       return fail("no " + thread + where);
                     // 0 is the default, so leaving out --response removes the thread with its
                     // responses, and giving 0 does the same.
                     if (o->response == 0) {
                       if (!store->remove_thread(uint16_t(o->folder), uint16_t(o->number)))
                         return fail("the thread could not be removed");
                       std::cout << "Thread " << o->number << where << " deleted.\n";
                       return 0;
                     }
                     // The response number is not checked beforehand; the store's refusal covers
                     // one that the thread does not have.
                     if (!store->remove_response(uint16_t(o->folder), uint16_t(o->number), o->response))
                       return fail("no response " + std::to_string(o->response) + " to " + thread + where);
                     std::cout << "Response " << o->response << " to " << thread << where << " deleted.\n";
                     return 0;
                   }});
  }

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
    sub->add_option("LIBRARY", o->library, "the library, 0 to 63")->required();
    sub->add_option("PATH", o->path)->required()->check(CLI::ExistingFile);
    sub->add_option("--description", o->description);
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     // Tested here and not by a range check in the parser, so that the sysop gets
                     // the same wording from file add and file list.
                     if (o->library < 0 || o->library >= kLibraries) return fail(no_library(o->library));
                     CatalogueFile f;
                     f.library = uint16_t(o->library);
                     // 12 characters is the length of a DOS 8.3 name with its dot. A longer name
                     // is simply cut, extension included: longdocument.txt is listed as
                     // longdocument.
                     f.name = std::filesystem::path(o->path).filename().string().substr(0, 12);
                     f.size = uint32_t(std::filesystem::file_size(o->path));
                     f.upload_date = now_words().first;
                     // Line ends become CR, as in the texts that text_from_stdin hands to the
                     // store.
                     for (char c : o->description) f.description += c == '\n' ? '\r' : c;
                     // The entry holds the name, size, date and description. The path is not part
                     // of it, and the file is neither read nor copied here.
                     int64_t id = store->add_file(f);
                     if (id == 0) return fail("the file could not be catalogued");
                     std::cout << "File " << id << ": " << f.name << " in library " << o->library << "\n";
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir;
      // Optional because 0 is a real library: without --library it stays empty and the listing is
      // not narrowed, while --library 0 shows that library alone.
      std::optional<int> library;
    };
    auto o = std::make_shared<O>();
    auto* sub = file->add_subcommand("list", "show the catalogue");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("--library", o->library, "only this library");
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     if (o->library && (*o->library < 0 || *o->library >= kLibraries)) return fail(no_library(*o->library));
                     std::printf("%-5s  %-7s  %-12s  %10s  %-16s  %s\n", "id", "library", "name", "size", "uploaded",
                                 "description");
                     // A catalogue entry has an upload date but no time, so stamp_text is given 0
                     // for the time word.
                     for (const CatalogueFile& f : store->list_files(o->library))
                       std::printf("%-5lld  %-7u  %-12s  %10u  %-16s  %s\n", static_cast<long long>(f.id),
                                   unsigned(f.library), f.name.c_str(), unsigned(f.size),
                                   stamp_text(f.upload_date, 0).c_str(), shown(f.description).c_str());
                     return 0;
                   }});
  }
  {
    struct O {
      std::string dir;
      int64_t id = 0;
    };
    auto o = std::make_shared<O>();
    auto* sub = file->add_subcommand("remove", "take a file out of the catalogue (the file itself stays)");
    sub->add_option("DIR", o->dir)->required();
    sub->add_option("ID", o->id, "the file's number as file list shows it")->required();
    out.push_back({sub, [o] {
                     auto store = open_store(o->dir);
                     if (!store) return 1;
                     if (!store->remove_file(o->id)) return fail("no file " + std::to_string(o->id) + " in the catalogue");
                     std::cout << "File " << o->id << " taken out of the catalogue.\n";
                     return 0;
                   }});
  }
  return out;
}

}  // namespace board::cli
