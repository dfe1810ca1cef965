/*
 * Keeps an index of the host's threads by folder, and reads single threads afresh into the folder
 * header buffer. The index is filled once, on the first find or subject call, from the host's
 * paged list; find falls back to a request per thread where there is no list. After that, started
 * adds the upload's own threads. read bypasses the index and asks the host each time. Refused
 * requests are remembered in unlisted_ and keyed_, so they are not tried again.
 */
#include "rep/folder_threads.h"

#include <algorithm>
#include <cstdio>

#include "wire/data_layout.h"
#include "host/mail_buffers.h"
#include "run/door.h"

namespace rep {
namespace fm = wire::folder_message;
namespace rk = wire::request_key;
namespace op = wire::operation;
namespace db = wire::database;

bool ascii_prefix(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Unsigned bytes, so values above 127 are compared exactly as they are; only a to z are
    // folded.
    unsigned char x = static_cast<unsigned char>(text[i]), y = static_cast<unsigned char>(prefix[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

void set_folder_key(run::Door& d, uint16_t folder, uint16_t number) { host::set_folder_key(d.host, d.mail, folder, number); }

namespace {

// Index keys and lookups both pass through this, and must be folded alike or a lookup would miss
// its thread.
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return text;
}

}  // namespace

void FolderThreads::Folder::add(uint16_t number, const std::string& subject) {
  by_subject.emplace(upper_ascii(subject), threads.size());  // an earlier thread of the subject stays first
  // Both indexes take threads.size() before the push, which is the place the new thread is about
  // to get.
  by_number.emplace(number, threads.size());
  threads.push_back(Thread{number, subject});
  if (number > highest) highest = number;
}

// The threads from the host's list of threads, a page of them a request; false when the host
// keeps no such list.
bool FolderThreads::load_listed(run::Door& d) {
  namespace te = wire::thread_entry;
  wire::FarMemory& m = d.host.memory();
  // The pages go into the buffer for several texts, which an upload has no other use for.
  const wire::FarPtr page = d.mail.texts;
  // Whole entries only, so a page never ends in the middle of one.
  constexpr size_t kPageEntries = host::MailBuffers::kTextsSize / te::size;
  int16_t r = host::mail_request(d.host, d.mail, op::thread_list, db::folders, page, uint16_t(kPageEntries * te::size),
                                 d.mail.folder_key);
  // loaded_ stays false here, so load goes on to the walk. An answer of 0 is different: it is an
  // empty list, and counts as loaded.
  if (r < 0) {
    unlisted_ = true;
    return false;
  }
  loaded_ = true;
  for (; r > 0; r = host::mail_request(d.host, d.mail, op::more_thread_list, db::folders, page,
                                       uint16_t(kPageEntries * te::size), d.mail.folder_key)) {
    // The host's count is capped at what the page holds, so nothing is read beyond it.
    for (size_t k = 0; k < std::min<size_t>(size_t(r), kPageEntries); ++k) {
      const wire::FarPtr e = page.plus(uint32_t(k * te::size));
      folders_[m.read16(e.plus(te::folder))].add(m.read16(e.plus(te::number)),
                                                 m.read_text(e.plus(te::subject), te::subject_width));
    }
  }
  return true;
}

void FolderThreads::load(run::Door& d) {
  if (!unlisted_ && load_listed(d)) return;
  loaded_ = true;
  wire::FarMemory& m = d.host.memory();
  wire::FarPtr hb = d.mail.folder;
  // The walk overwrites the folder header buffer with each thread, so a header being built there
  // would be lost.
  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, hb, uint16_t(fm::size), d.mail.folder_key); r == 1;
       r = host::mail_request(d.host, d.mail, op::next, db::folders, hb, uint16_t(fm::size), d.mail.folder_key))
    folders_[m.read16(hb.plus(fm::folder))].add(m.read16(hb.plus(fm::number)),
                                                m.read_text(hb.plus(fm::subject), fm::subject_width));
}

uint16_t FolderThreads::find(run::Door& d, uint16_t folder, const std::string& subject, uint16_t& highest) {
  if (!loaded_) load(d);
  Folder& f = folders_[folder];
  // Set before the returns below, so the caller has the highest number even when no thread
  // matches; a folder without threads gives 0.
  highest = f.highest;
  const std::string key = upper_ascii(subject);
  // A subject that found a thread finds it again: the threads the upload starts come after it.
  if (auto known = f.found.find(key); known != f.found.end()) return known->second;
  // The size serves as "nothing found", since no thread has that place.
  size_t first = f.threads.size();
  // The map runs by subject, but the earliest thread in the host's order wins: for key "RE", "RE:
  // A" at place 7 and "REPLY" at place 3 give place 3. An empty key matches every subject, so it
  // finds the folder's first thread.
  for (auto it = f.by_subject.lower_bound(key); it != f.by_subject.end() && it->first.compare(0, key.size(), key) == 0; ++it)
    first = std::min(first, it->second);
  // A miss is not kept in found, because a thread started later in the upload may match the same
  // subject.
  if (first == f.threads.size()) return 0;
  f.found.emplace(key, f.threads[first].number);
  return f.threads[first].number;
}

std::optional<std::string> FolderThreads::subject(run::Door& d, uint16_t folder, uint16_t number) {
  // This never starts the walk, but if find has already walked the threads, the index it built
  // answers here too.
  if (!loaded_ && (unlisted_ || !load_listed(d))) return std::nullopt;
  const Folder& f = folders_[folder];
  const auto at = f.by_number.find(number);
  if (at == f.by_number.end()) return std::nullopt;
  return f.threads[at->second].subject;
}

void FolderThreads::started(uint16_t folder, uint16_t number, const std::string& subject) {
  if (!loaded_) return;  // read whole, with it, when first needed
  // This also raises the folder's highest number, which the next find reports.
  folders_[folder].add(number, subject);
}

int FolderThreads::read(run::Door& d, uint16_t folder, uint16_t number) {
  wire::FarMemory& m = d.host.memory();
  wire::FarPtr hb = d.mail.folder;
  auto is_it = [&] { return m.read16(hb.plus(fm::folder)) == folder && m.read16(hb.plus(fm::number)) == number; };
  if (keyed_) {
    set_folder_key(d, folder, number);
    const int16_t r = host::mail_request(d.host, d.mail, op::find, db::folders, hb, uint16_t(fm::size), d.mail.folder_key);
    // The header that came back is checked too; one for another thread counts as not found.
    if (r == 1) return is_it() ? 1 : 0;
    // 0 is a real "no such thread" and ends the search; any answer other than 0 or 1 turns keyed
    // reads off.
    if (r == 0) return 0;
    keyed_ = false;  // a host that serves no keyed read of a thread: the walk, from now on
  }
  // Stopping at the match leaves that thread's header in the buffer, where FolderStore::response
  // edits it. After a 0 the buffer may hold some other thread.
  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, hb, uint16_t(fm::size), d.mail.folder_key); r == 1;
       r = host::mail_request(d.host, d.mail, op::next, db::folders, hb, uint16_t(fm::size), d.mail.folder_key))
    if (is_it()) return 1;
  return 0;
}

}  // namespace rep
