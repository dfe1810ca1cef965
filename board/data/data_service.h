// The host's data service (command 28): the e-mail, folder and file-catalogue databases and the
// keyed record files a task opens by name, served on the record layouts of the host version.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/data/keyed_file.h"
#include "board/base/log.h"
#include "board/data/mail_store.h"
#include "board/data/walk_ahead.h"
#include "board/base/settings.h"
#include "wire/far_memory.h"
#include "util/dos_path.h"

namespace board {

// What a task's pages of a list taken at once have still to give.
template <class T>
struct PagedList {
  std::vector<T> items;
  size_t next = 0;
};

class DataService {
 public:
  // `own_folder_operations` false: a host without this host's own operations on the folders and
  // the e-mail (the list of new posts, the texts of several posts and several e-mails at once, a
  // folder reply with its text in one request, the list of threads, the walk of the new posts),
  // as the door meets other hosts.
  // `own_cut_operation` false: one with the list of new posts but without its cut (an older host
  // of this kind).
  DataService(MailStore& store, HostLog& log, const BoardSettings& settings, bool own_folder_operations = true,
              bool own_cut_operation = true);

  // Serves the request block at `request` of a task whose memory is segment `segment`; answers
  // the result word (also written into the block).  Addresses outside the task's segment, unknown
  // databases or handles and lengths that do not fit the record fail with -1 and a line in the log.
  int16_t serve(uint16_t task, uint16_t segment, wire::FarMemory& memory, wire::FarPtr request);
  // Forgets what a task had open (its cursors and handles).
  void forget_task(uint16_t task);
  // The host has had nothing to do for a while: a burst of requests is over.
  void idle() { store_.end_read(); }
  // An answer went out to `task`: what its walk of the folders asks next is read meanwhile.
  void read_ahead(uint16_t task) { walk_.read_ahead(task); }

 private:
  struct Cursor {
    int64_t id = 0;
    std::string recipient;
  };
  struct Handle {
    uint16_t task = 0;
    std::unique_ptr<KeyedFile> file;
  };
  struct Request;

  int16_t run(Request& r);
  int16_t open_keyed(Request& r, bool create);
  int16_t on_handle(Request& r, Handle& h);
  int16_t email(Request& r);
  int16_t folders(Request& r);
  int16_t new_posts_page(Request& r, uint8_t* key);
  int16_t post_texts(Request& r);
  void put_walk_texts(uint16_t task, uint8_t* buffer, size_t length);
  int16_t cut_posts(Request& r);
  int16_t email_run(Request& r);
  int16_t post_reply(Request& r, uint8_t* key);
  int16_t thread_list_page(Request& r);
  int16_t catalogue(Request& r);
  int16_t fail(const Request& r, const std::string& why);

  MailStore& store_;
  HostLog& log_;
  wire::HostVersion version_;
  util::DosFs fs_;
  std::map<std::pair<uint16_t, int16_t>, Cursor> cursors_;
  std::map<int16_t, Handle> handles_;
  std::map<uint16_t, PagedList<NewPostEntry>> new_posts_;  // by task
  std::map<uint16_t, PagedList<Thread>> thread_lists_;     // by task
  bool own_operations_;
  bool own_cut_;
  WalkAhead walk_;
  int16_t next_handle_ = 16;
};

}  // namespace board
