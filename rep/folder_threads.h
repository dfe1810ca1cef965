// The host folders' threads as one upload finds them.
//
// A reply whose thread is looked for by subject would walk every thread of every folder through
// the host, a request a thread, so that an upload of many new subjects cost the square of its
// size.  The threads are read once instead, at the first reply that needs them (in pages of the
// host's list of threads where it keeps one, else a request a thread), and the threads the
// upload starts are added as it goes; a subject is looked up in an index of them, not compared
// with each.  A thread that another node starts meanwhile is not
// seen by the subject rule (a reply to it starts a thread of its own, as it would have a moment
// earlier); thread numbers stay safe, since the host refuses a number that is taken and the reply
// takes the next.  A reply joins a thread as it is when the reply is stored: the host adds the
// response to the thread in the same request (rep/folder_store.h), or the door reads the thread
// afresh right before it rewrites it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace run {
struct Door;
}

namespace rep {

class FolderThreads {
 public:
  // The first thread of `folder` whose subject begins with `subject` (letters A to Z without
  // case), or 0; `highest` is the highest thread number of the folder.
  uint16_t find(run::Door& d, uint16_t folder, const std::string& subject, uint16_t& highest);
  // The subject of thread `number` of `folder` as the host's list of threads gave it; nullopt
  // when the list does not have the thread, or the host keeps no list (a walk through every
  // thread is not worth one thread's subject).
  std::optional<std::string> subject(run::Door& d, uint16_t folder, uint16_t number);
  // A thread the upload started.
  void started(uint16_t folder, uint16_t number, const std::string& subject);
  // Reads thread `number` of `folder` into the folder header buffer (keyed by it): 1, or 0 when
  // the folder has no such thread.  One keyed request where the host serves one; a walk through
  // the threads where it does not.
  int read(run::Door& d, uint16_t folder, uint16_t number);

 private:
  struct Thread {
    uint16_t number;
    std::string subject;
  };
  // One folder's threads in the host's order, and an index of them by subject.
  struct Folder {
    std::vector<Thread> threads;
    // The subjects with their letters A to Z in upper case, each with the place of the first of
    // its threads: those that begin with a text lie together from where the text would.
    std::map<std::string, size_t> by_subject;
    std::map<std::string, uint16_t> found;  // subjects looked up, and the thread they found
    std::map<uint16_t, size_t> by_number;    // the place of each number's thread
    uint16_t highest = 0;
    void add(uint16_t number, const std::string& subject);
  };
  void load(run::Door& d);
  bool load_listed(run::Door& d);
  bool loaded_ = false;
  bool unlisted_ = false;  // the host refused its list of threads
  bool keyed_ = true;      // the host has not refused a keyed read
  std::map<uint16_t, Folder> folders_;
};

// The folder header key of a thread: "m", the folder in three digits, the number in five.
void set_folder_key(run::Door& d, uint16_t folder, uint16_t number);

// Whether `text` begins with `prefix`, letters A to Z compared without case.
bool ascii_prefix(const std::string& text, const std::string& prefix);

}  // namespace rep
