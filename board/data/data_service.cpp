/*
 * Answers the data requests that tasks make through a block in their own 64 KB segment. serve
 * decodes the block into a Request, run picks the handler by operation and database number, and
 * the handler checks the task's addresses, calls the mail store or a keyed file and copies the
 * answer into the task's memory. Between requests a task's place is kept in per-task state:
 * cursors for "next", open handles, lists given out in pages and the walk over new messages;
 * forget_task drops all of it. Results are mostly 1 for done, 0 for nothing there and -1 for a
 * refused request, while paged and packed answers return how many entries they put.
 */
#include "board/data/data_service.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <strings.h>

#include "wire/data_layout.h"
#include "wire/layout.h"
#include "util/le.h"
#include "board/data/post_cut.h"

namespace board {

using wire::FarPtr;
namespace er = wire::email_record;
namespace fm = wire::folder_message;
namespace fp = wire::folder_post;
namespace np = wire::new_post;
namespace rk = wire::request_key;
namespace op = wire::operation;
namespace db = wire::database;

namespace {

// A post's author as the log shows it; an anonymous post keeps its author out of the log.
std::string logged_author(const std::string& a) {
  // The high bit of the first byte marks the author as anonymous; the stored post itself is not
  // changed here.
  if (!a.empty() && (static_cast<unsigned char>(a[0]) & 0x80)) return "(anonymous)";
  return a;
}

// The last post's author as the log shows it.
std::string post_author(const Thread& t) { return t.posts.empty() ? "(nobody)" : logged_author(t.posts.back().author); }

// Limits for open_keyed: the longest stretch read for a file name, and the largest record a task
// may ask for.
constexpr size_t kMaxFileName = 128;
constexpr size_t kMaxKeyedRecord = 32768;

// Bytes of the task's own memory, or nullptr when they lie outside its segment.
uint8_t* task_bytes(wire::FarMemory& m, uint16_t segment, FarPtr p, size_t n) {
  // The range may end exactly at the segment's end: offset 65000 with 536 bytes gives 65536 and
  // passes, 537 bytes do not. The sum is made in size_t, so it cannot wrap round in 16 bits.
  if (p.segment != segment || size_t(p.offset) + n > 65536) return nullptr;
  return m.at(p, n);
}

std::string text_at(const uint8_t* p, size_t width) { return util::get_text(p, width); }

void put_field(uint8_t* p, size_t width, const std::string& text) {
  // A field that the text fills has no terminator, as in the host's own records.
  size_t n = std::min(text.size(), width);
  std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, width - n);
}

// The record starts as zeros, so bytes that no field covers carry nothing over from memory. The
// recipient goes through put_field because it may fill its whole width.
std::string email_bytes(const Email& e) {
  std::string r(er::size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  put_field(p + er::recipient, er::recipient_width, e.recipient);
  util::put_text(p + er::sender, er::sender_width, e.sender);
  util::put_text(p + er::subject, er::subject_width, e.subject);
  util::put16(p + er::date, e.date);
  util::put16(p + er::time, e.time);
  util::put16(p + er::state, e.state);
  util::put_text(p + er::text, er::text_width, e.text);
  return r;
}

// The id is not part of the record: an insert leaves it unset, and an update takes it from the
// task's cursor.
Email email_of(const uint8_t* p) {
  Email e;
  e.recipient = text_at(p + er::recipient, er::recipient_width);
  e.sender = text_at(p + er::sender, er::sender_width);
  e.subject = text_at(p + er::subject, er::subject_width);
  e.date = util::get16(p + er::date);
  e.time = util::get16(p + er::time);
  e.state = util::get16(p + er::state);
  e.text = text_at(p + er::text, er::text_width);
  return e;
}

std::string thread_bytes(const Thread& t) {
  std::string r(fm::size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  util::put16(p + fm::folder, t.folder);
  util::put16(p + fm::number, t.number);
  util::put16(p + fm::date, t.date);
  util::put16(p + fm::time, t.time);
  util::put_text(p + fm::subject, fm::subject_width, t.subject);
  util::put16(p + fm::responses, t.responses);
  // Posts beyond max_posts are left out, since the record has no room for them; unused places stay
  // zero.
  for (size_t k = 0; k < t.posts.size() && k < fm::max_posts; ++k) {
    uint8_t* e = p + fm::posts + k * fp::size;
    util::put_text(e + fp::author, fp::author_width, t.posts[k].author);
    util::put16(e + fp::date, t.posts[k].date);
    util::put16(e + fp::time, t.posts[k].time);
    util::put32(e + fp::text_position, t.posts[k].text_position);
  }
  return r;
}

Thread thread_of(const uint8_t* p) {
  Thread t;
  t.folder = util::get16(p + fm::folder);
  t.number = util::get16(p + fm::number);
  t.date = util::get16(p + fm::date);
  t.time = util::get16(p + fm::time);
  t.subject = text_at(p + fm::subject, fm::subject_width);
  // The count comes from the task's memory, so it is capped before it steers the loop below.
  t.responses = std::min<uint16_t>(util::get16(p + fm::responses), fm::max_responses);
  // The opening post is not counted as a response, hence "<=": 0 responses read one post, 3
  // responses read four.
  for (size_t k = 0; k <= t.responses; ++k) {
    const uint8_t* e = p + fm::posts + k * fp::size;
    t.posts.push_back(Post{text_at(e + fp::author, fp::author_width), util::get16(e + fp::date),
                           util::get16(e + fp::time), util::get32(e + fp::text_position)});
  }
  return t;
}

// Offsets, widths and the record's size depend on the host version, so the layout is looked up and
// not fixed as for the other records.
std::string file_bytes(const CatalogueFile& f, wire::HostVersion v) {
  wire::FileRecordLayout l = wire::file_record_layout(v);
  std::string r(l.size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  util::put16(p + l.library, f.library);
  util::put_text(p + l.name, l.name_width, f.name);
  util::put32(p + l.file_size, f.size);
  util::put16(p + l.upload_date, f.upload_date);
  util::put_text(p + l.description, l.description_width, f.description);
  return r;
}

// Puts the next entries of a task's list into its page of `length` bytes, as many as fit (at most
// 32767); the list goes once all of it is given.  The result is how many were put, 0 when the task
// has begun no list or was given all of it.
template <class T, class Put>
int16_t give_page(std::map<uint16_t, PagedList<T>>& lists, uint16_t task, uint8_t* page, size_t length,
                  size_t entry_size, Put put) {
  auto it = lists.find(task);
  if (it == lists.end()) return 0;
  PagedList<T>& list = it->second;
  // Whole entries only: a page of 100 bytes with entries of 30 takes 3. The cap keeps the count
  // positive in the int16_t result.
  const size_t room = std::min<size_t>(length / entry_size, 32767);
  size_t n = 0;
  for (; n < room && list.next < list.items.size(); ++n, ++list.next) put(page + n * entry_size, list.items[list.next]);
  // The list goes in the same call that gives its last entry, so the request after that finds none
  // and answers 0. An empty list is dropped here at once.
  if (list.next >= list.items.size()) lists.erase(it);
  return int16_t(n);
}

// A post's text as read_texts and next_with_texts put it: cut at its first NUL and to what one
// read of a text gives (empty when it cannot be read).
std::string_view text_as_put(const std::optional<std::string>& body) {
  // The view points into `body`, so the caller must keep that string alive and unchanged while
  // using it. The cap of kPostTextSize - 1 leaves a byte for the terminating NUL; a text without a
  // NUL makes find return npos, which the minimum ignores.
  if (!body) return {};
  const std::string_view text = *body;
  return text.substr(0, std::min({text.find('\0'), text.size(), wire::kPostTextSize - 1}));
}

}  // namespace

// One request as decoded from its block, valid while serve runs. It holds copies of the block's
// words, so a handler that writes over the task's memory does not change what was asked.
struct DataService::Request {
  uint16_t task;
  uint16_t segment;
  wire::FarMemory& m;
  uint8_t* block;  // the request block itself
  uint16_t operation;
  int16_t database;
  // Addresses as the task gave them, unchecked; handlers turn them into pointers through bytes(),
  // which answers nullptr outside the task's segment.
  FarPtr data, length, key;
  uint16_t extra;

  uint8_t* bytes(FarPtr p, size_t n) const { return task_bytes(m, segment, p, n); }
  // The length word, or -1 when its address is not the task's.
  int32_t length_word() const {
    const uint8_t* p = bytes(length, 2);
    return p ? util::get16(p) : -1;
  }
  // Checks the block at its full size, so a handler that has the pointer may use any field of it.
  uint8_t* key_block() const { return bytes(key, rk::size); }
  std::string key_text() const {
    const uint8_t* k = key_block();
    return k ? text_at(k + rk::key_text, rk::key_text_width) : std::string();
  }
};

// The cut needs the folder operations as well, because the posts it lists are fetched through
// more_new_posts, which is refused without them.
DataService::DataService(MailStore& store, HostLog& log, const BoardSettings& settings, bool own_folder_operations,
                         bool own_cut_operation)
    : store_(store), log_(log), version_(settings.host_version),
      fs_(settings.door_dir(), settings.drives, settings.keep_case), own_operations_(own_folder_operations),
      own_cut_(own_folder_operations && own_cut_operation), walk_(store) {}

// Gives every refusal the same log form and the -1 that handlers return directly.
int16_t DataService::fail(const Request& r, const std::string& why) {
  log_.log("task " + std::to_string(r.task) + ": data request " + std::to_string(r.operation) + " on database " +
           std::to_string(r.database) + " refused: " + why);
  return -1;
}

// The result goes both to the caller and into the block. When the block itself lies outside the
// task's memory there is nowhere to write it, so the refusal is just logged and returned.
int16_t DataService::serve(uint16_t task, uint16_t segment, wire::FarMemory& memory, FarPtr request) {
  uint8_t* block = task_bytes(memory, segment, request, wire::request_block::size);
  if (!block) {
    log_.log("task " + std::to_string(task) + ": a data request outside its memory was refused");
    return -1;
  }
  // Requests come in bursts (a collection reads one post after another): they share one read
  // transaction, ended by a write, by age, or when the host has nothing to do (idle()).
  store_.begin_read();
  Request r{task,
            segment,
            memory,
            block,
            util::get16(block + wire::request_block::operation),
            int16_t(util::get16(block + wire::request_block::database)),
            FarPtr::from_dword(util::get32(block + wire::request_block::data)),
            FarPtr::from_dword(util::get32(block + wire::request_block::length)),
            FarPtr::from_dword(util::get32(block + wire::request_block::key)),
            util::get16(block + wire::request_block::extra)};
  int16_t result = run(r);
  util::put16(block + wire::request_block::result, uint16_t(result));
  return result;
}

// Must run when a task is gone: the state is keyed by task number, so a later task with the same
// number would otherwise go on with its cursors, handles and lists.
void DataService::forget_task(uint16_t task) {
  std::erase_if(cursors_, [&](const auto& c) { return c.first.first == task; });
  std::erase_if(handles_, [&](const auto& h) { return h.second.task == task; });
  new_posts_.erase(task);
  thread_lists_.erase(task);
  walk_.forget(task);
}

int16_t DataService::run(Request& r) {
  // Tested before the database number, since these two carry -1 there, which the switch would look
  // up as a handle.
  if (r.operation == op::open || r.operation == op::create) return open_keyed(r, r.operation == op::create);
  switch (r.database) {
    case db::email:
      return email(r);
    case db::folders:
      return folders(r);
    case db::file_catalogue:
      return catalogue(r);
    default: {
      auto it = handles_.find(r.database);
      // A handle belongs to the task that opened it; another task's number for it is refused just
      // like an unknown one.
      if (it == handles_.end() || it->second.task != r.task) return fail(r, "no such database or handle");
      return on_handle(r, it->second);
    }
  }
}

// Here the block's fields have other uses: data points to the index file's name, key to the data
// file's name, and the length word is the record length. The answer is a handle, which later
// requests pass as their database.
int16_t DataService::open_keyed(Request& r, bool create) {
  if (r.database != db::by_name) return fail(r, "open and create take database -1");
  const uint8_t* index_name = r.bytes(r.data, 1);
  const uint8_t* data_name = r.bytes(r.key, 1);
  int32_t length = r.length_word();
  if (!index_name || !data_name || length <= 0 || size_t(length) > kMaxKeyedRecord)
    return fail(r, "bad file names or record length");
  // A name near the end of the segment is read no further than that end: at offset 65500 at most
  // 36 bytes, not 128.
  std::string index = r.m.read_text(r.data, std::min<size_t>(kMaxFileName, 65536 - r.data.offset));
  std::string data = r.m.read_text(r.key, std::min<size_t>(kMaxFileName, 65536 - r.key.offset));
  if (index.empty() || data.empty()) return fail(r, "empty file name");
  auto index_path = fs_.resolve(index), data_path = fs_.resolve(data);
  if (index_path.empty() || data_path.empty()) return fail(r, "file name on a drive the board does not map");
  auto file = create ? KeyedFile::create(index_path, data_path, size_t(length))
                     : KeyedFile::open(index_path, data_path, size_t(length));
  if (!file) return -1;  // not there (open) or there already (create): the task tries the other
  int16_t handle = next_handle_;
  // Handles stay positive in an int16_t: after 30000 the numbering goes back to 16.
  next_handle_ = int16_t(next_handle_ >= 30000 ? 16 : next_handle_ + 1);
  handles_[handle] = Handle{r.task, std::move(file)};
  return handle;
}

int16_t DataService::on_handle(Request& r, Handle& h) {
  // Close comes before the checks because it needs neither record nor key. The erase destroys `h`,
  // so nothing may touch it afterwards.
  if (r.operation == op::close) {
    handles_.erase(r.database);
    return 1;
  }
  size_t length = h.file->record_length();
  // The task must state the record length it opened the file with; the copies below rely on that
  // many bytes at `record`.
  if (r.length_word() != int32_t(length)) return fail(r, "length does not fit the record");
  uint8_t* record = r.bytes(r.data, length);
  if (!record || !r.key_block()) return fail(r, "record or key outside the task's memory");
  std::string key = r.key_text();
  switch (r.operation) {
    case op::find: {
      auto found = h.file->find(key);
      if (!found) return 0;
      std::memcpy(record, found->data(), length);
      return 1;
    }
    case op::insert:
      return h.file->insert(key, std::string(reinterpret_cast<char*>(record), length)) ? 1 : 0;
    case op::update:
      return h.file->update(key, std::string(reinterpret_cast<char*>(record), length)) ? 1 : 0;
    default:
      return fail(r, "operation not served on a keyed file");
  }
}

// find sets the task's cursor, and next, update and next_emails go on from it. next_emails has a
// buffer of its own shape and leaves before the fixed record size is checked.
int16_t DataService::email(Request& r) {
  if (r.operation == op::next_emails) return email_run(r);
  if (r.length_word() != int32_t(er::size)) return fail(r, "length does not fit the e-mail record");
  uint8_t* record = r.bytes(r.data, er::size);
  if (!record || !r.key_block()) return fail(r, "record or key outside the task's memory");
  Cursor& c = cursors_[{r.task, db::email}];
  // Moves the cursor together with filling the record, so the two agree. When there is no e-mail,
  // both stay as they were and the answer is 0.
  auto deliver = [&](const std::optional<Email>& e) -> int16_t {
    if (!e) return 0;
    c.id = e->id;
    c.recipient = e->recipient;
    std::string bytes = email_bytes(*e);
    std::memcpy(record, bytes.data(), bytes.size());
    return 1;
  };
  switch (r.operation) {
    case op::find: {
      std::string who = r.key_text();
      auto e = store_.email_from(who, 0);
      // The store's answer may be for another recipient, so the name is compared, letter case
      // aside, before the cursor moves.
      if (!e || strcasecmp(e->recipient.c_str(), who.c_str()) != 0) return 0;
      return deliver(e);
    }
    case op::next:
      // No recipient is compared here as in find, so the task has to look at the recipient in the
      // record it gets.
      return deliver(store_.email_after(c.recipient, c.id));
    case op::insert: {
      Email e = email_of(record);
      if (store_.add_email(e) != 0) {
        log_.log("task " + std::to_string(r.task) + ": e-mail from " + e.sender + " to " + e.recipient + " stored");
        return 1;
      }
      return fail(r, "e-mail from " + e.sender + " to " + e.recipient + " refused: it could not be stored: " +
                         store_.last_error());
    }
    case op::update: {
      // An update rewrites the e-mail the cursor stands on, whatever the key says; with no e-mail
      // delivered yet there is nothing to rewrite.
      if (c.id == 0) return 0;
      Email e = email_of(record);
      e.id = c.id;
      return store_.update_email(e) ? 1 : 0;
    }
    default:
      return fail(r, "operation not served on the e-mail database");
  }
}

// The order of the tests matters: texts, pages, cuts and replies bring buffers of their own sizes
// and branch off first, and what remains must bring exactly one folder record. Reading on through
// the threads depends on the cursor that deliver sets.
int16_t DataService::folders(Request& r) {
  uint8_t* key = r.key_block();
  if (!key) return fail(r, "key outside the task's memory");
  if (r.operation == op::read_text || r.operation == op::store_text) {
    int32_t length = r.length_word();
    // The sign is tested before the cast, because -1 for a bad length address would turn into a
    // huge size.
    uint8_t* text = length > 0 ? r.bytes(r.data, size_t(length)) : nullptr;
    if (!text) return fail(r, "text buffer outside the task's memory");
    if (r.operation == op::read_text) {
      auto body = store_.read_text(util::get32(key + rk::text_position));
      // A text that cannot be read reads as empty, never as the text read before it.
      std::string out = body ? *body : std::string();
      util::put_text(text, size_t(length), out);
      return body ? 1 : 0;
    }
    std::string body = util::get_text(text, size_t(length));
    auto position = store_.store_text(body);
    if (!position) return fail(r, "the text could not be stored: " + store_.last_error());
    // The position goes back in the key block, where read_text expects it later.
    util::put32(key + rk::text_position, *position);
    return 1;
  }
  if (r.operation == op::new_posts || r.operation == op::more_new_posts) return new_posts_page(r, key);
  if (r.operation == op::read_texts) return post_texts(r);
  if (r.operation == op::cut_posts) return cut_posts(r);
  if (r.operation == op::post_thread || r.operation == op::post_response) return post_reply(r, key);
  if (r.operation == op::thread_list || r.operation == op::more_thread_list) return thread_list_page(r);
  if ((r.operation == op::walk_new || r.operation == op::next_with_texts) && !own_operations_)
    return fail(r, "operation not served on the folder database");
  if (r.length_word() != int32_t(fm::size)) return fail(r, "length does not fit the folder record");
  uint8_t* record = r.bytes(r.data, fm::size);
  if (!record) return fail(r, "record outside the task's memory");
  Cursor& c = cursors_[{r.task, db::folders}];
  // The cursor takes the thread's id, from which next continues; at the end of the threads it
  // keeps the last one, so asking again starts from the same place.
  auto deliver = [&](const std::optional<Thread>& t) -> int16_t {
    if (!t) return 0;
    c.id = t->id;
    std::string bytes = thread_bytes(*t);
    std::memcpy(record, bytes.data(), bytes.size());
    return 1;
  };
  switch (r.operation) {
    case op::find: {
      // A thread by its key, "m", the folder in three digits and the number in five.
      uint16_t folder = 0, number = 0;
      // For example "m01200345" is thread 345 of folder 12. A key of another form answers 0, as a
      // thread that is not there does.
      if (!wire::parse_folder_thread_key(r.key_text(), folder, number)) return 0;
      return deliver(store_.thread_by_number(folder, number));
    }
    case op::walk_new: {
      namespace wa = wire::walk_ask;
      // The folder set is 64 bits in two 32-bit halves, the low one first: a low half of 1 and a
      // high half of 2 give 0x200000001.
      walk_.begin(r.task, WalkAhead::Ask{util::get32(record + wa::since),
                                         uint64_t(util::get32(record + wa::folders + 4)) << 32 |
                                             util::get32(record + wa::folders)});
      // The walk's first thread comes straight from the store. The walk is told which thread the
      // task was given, here and after each next.
      std::optional<Thread> t = store_.thread_after(0);
      walk_.given(r.task, t);
      return deliver(t);
    }
    case op::first:
      // A plain reading from the start ends a walk begun earlier, so that its answers do not mix
      // into this one.
      walk_.forget(r.task);
      return deliver(store_.thread_after(0));
    case op::next:
    case op::next_with_texts: {
      uint8_t* texts = nullptr;
      size_t texts_length = 0;
      if (r.operation == op::next_with_texts) {
        // For this operation the key block has another meaning: its word is the length of the
        // texts buffer, and the text position field holds that buffer's far address. Both are
        // checked before the cursor moves, so a refused request skips no thread.
        texts_length = util::get16(key + rk::word);
        const FarPtr at = FarPtr::from_dword(util::get32(key + rk::text_position));
        texts = texts_length >= wire::kPostTextSize ? r.bytes(at, texts_length) : nullptr;
        if (!texts) return fail(r, "texts buffer outside the task's memory or shorter than a text");
      }
      // Two levels of optional: an empty outer one means the walk has no answer and the store is
      // asked, an empty inner one means the walk knows that no thread follows.
      std::optional<std::optional<Thread>> ahead = walk_.thread_after(r.task, c.id);
      std::optional<Thread> t = ahead ? std::move(*ahead) : store_.thread_after(c.id);
      walk_.given(r.task, t);
      const int16_t result = deliver(t);
      // Comes after the walk has been told of the thread, since put_walk_texts asks the walk which
      // texts are still wanted. Without a delivered thread the buffer is left alone.
      if (texts && result == 1) put_walk_texts(r.task, texts, texts_length);
      return result;
    }
    case op::insert: {
      Thread t = thread_of(record);
      if (t.folder > 63) return fail(r, "no such folder");
      // A number another writer took since the task looked answers 0: the task takes the next.
      bool taken = false;
      if (store_.add_thread(t, &taken) != 0) {
        log_.log("task " + std::to_string(r.task) + ": new message by " + post_author(t) + " in folder " +
                 std::to_string(t.folder) + " stored");
        return 1;
      }
      if (taken) {
        log_.log("task " + std::to_string(r.task) + ": folder " + std::to_string(t.folder) + " has a thread " +
                 std::to_string(t.number) + " already; the new thread was not stored under that number");
        return 0;
      }
      return fail(r, "new message by " + post_author(t) + " in folder " + std::to_string(t.folder) +
                         " refused: it could not be stored: " + store_.last_error());
    }
    case op::update: {
      Thread t = thread_of(record);
      uint16_t folder = 0, number = 0;
      std::optional<Thread> old;
      // The key names the thread to rewrite; if it does not parse or finds none, the folder and
      // number in the record are tried. The id of the thread found is then put on the new content,
      // since the record carries none.
      if (wire::parse_folder_thread_key(r.key_text(), folder, number)) old = store_.thread_by_number(folder, number);
      if (!old) old = store_.thread_by_number(t.folder, t.number);
      if (!old) return 0;
      t.id = old->id;
      // Judged by the posts before and after: 2 stored and 3 in the record is a response, while 3
      // and 3 is a change that goes unlogged.
      const bool response = t.posts.size() > old->posts.size();
      if (store_.update_thread(t)) {
        // A thread that gains posts is a response; other updates are not the caller's replies.
        if (response)
          log_.log("task " + std::to_string(r.task) + ": response by " + post_author(t) + " to message " +
                   std::to_string(old->number) + " in folder " + std::to_string(old->folder) + " stored");
        return 1;
      }
      return fail(r, "thread " + std::to_string(t.number) + " of folder " + std::to_string(t.folder) +
                         " could not be rewritten: " + store_.last_error());
    }
    default:
      return fail(r, "operation not served on the folder database");
  }
}

// new_posts takes a fresh list and gives its first page; more_new_posts gives the next page of the
// list in hand, or 0 when there is none. A new list replaces one that was not read to its end.
int16_t DataService::new_posts_page(Request& r, uint8_t* key) {
  if (!own_operations_) return fail(r, "operation not served on the folder database");
  const int32_t length = r.length_word();
  uint8_t* page = length >= int32_t(np::size) ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!page) return fail(r, "page outside the task's memory or too short for one entry");
  if (r.operation == op::new_posts) {
    // The list is taken at once, so that its pages agree with each other whatever is posted
    // while the task reads them.
    const uint32_t since = util::get32(key + rk::text_position);
    // The key's 32 bits hold two words, the high one passed first: 0x00120034 becomes 0x0012 and
    // 0x0034.
    new_posts_[r.task] = PagedList<NewPostEntry>{store_.new_posts(uint16_t(since >> 16), uint16_t(since & 0xFFFF)), 0};
  }
  return give_page(new_posts_, r.task, page, size_t(length), np::size, [](uint8_t* p, const NewPostEntry& e) {
    util::put16(p + np::folder, e.folder);
    util::put16(p + np::number, e.number);
    util::put16(p + np::response, e.response);
    util::put16(p + np::date, e.date);
    util::put16(p + np::time, e.time);
    util::put32(p + np::text_position, e.text_position);
    util::put32(p + np::order, e.order);
  });
}

int16_t DataService::thread_list_page(Request& r) {
  if (!own_operations_) return fail(r, "operation not served on the folder database");
  namespace te = wire::thread_entry;
  const int32_t length = r.length_word();
  // A length of -1 fails this comparison too, so a bad length address never reaches the cast.
  uint8_t* page = length >= int32_t(te::size) ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!page) return fail(r, "page outside the task's memory or too short for one entry");
  // Taken at once, as the list of new posts is, so that its pages agree with each other.
  if (r.operation == op::thread_list) thread_lists_[r.task] = PagedList<Thread>{store_.thread_headings(), 0};
  return give_page(thread_lists_, r.task, page, size_t(length), te::size, [](uint8_t* p, const Thread& t) {
    util::put16(p + te::folder, t.folder);
    util::put16(p + te::number, t.number);
    util::put_text(p + te::subject, te::subject_width, t.subject);
  });
}

// Question and answer share one buffer: the count and the positions come in, and the texts go out
// from its first byte, each ended by a NUL. The result says how many of the positions were
// answered, in their order; the task asks again for the rest.
int16_t DataService::post_texts(Request& r) {
  if (!own_operations_) return fail(r, "operation not served on the folder database");
  namespace pt = wire::post_texts;
  const int32_t length = r.length_word();
  uint8_t* buffer = length >= int32_t(wire::kPostTextSize) ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!buffer) return fail(r, "text buffer outside the task's memory or shorter than a text");
  const size_t count = util::get16(buffer + pt::count);
  // The positions must lie inside the stated length: 10 of them need 40 bytes after pt::positions.
  if (count == 0 || count > pt::max_count || pt::positions + count * 4 > size_t(length))
    return fail(r, "no positions, or more than the buffer holds");
  std::vector<uint32_t> positions;
  // All positions are copied out first, because the texts written below overwrite them.
  for (size_t k = 0; k < count; ++k) positions.push_back(util::get32(buffer + pt::positions + k * 4));
  size_t at = 0, put = 0;
  for (uint32_t position : positions) {
    std::optional<std::string> read = walk_.text(r.task, position);
    const std::string_view body = text_as_put(read);
    // The first text fits in any case: it has at most kPostTextSize - 1 bytes plus its NUL, and
    // the buffer has at least kPostTextSize. So a request makes progress. An unreadable text takes
    // one NUL and counts as answered.
    if (at + body.size() + 1 > size_t(length)) {
      walk_.give_back(r.task, position, std::move(read));  // asked for again in the next request
      break;
    }
    std::memcpy(buffer + at, body.data(), body.size());
    buffer[at + body.size()] = 0;
    at += body.size() + 1;
    ++put;
  }
  return int16_t(put);
}

// Lays out the buffer as two counts, then a table of all positions still wanted, then the texts of
// the first `put` of them, each ended by a NUL. The task can thus see which texts it has and which
// it must still ask for.
void DataService::put_walk_texts(uint16_t task, uint8_t* buffer, size_t length) {
  namespace wt = wire::walk_texts;
  const std::vector<uint32_t> positions = walk_.still_wanted(task);  // none outside a walk
  // The texts start after the whole table, so its size must be known first: 3 positions take 12
  // bytes. If even the table is too long, both counts are set to 0 and no text is read.
  size_t at = wt::positions + positions.size() * 4;
  if (at > length) {
    util::put16(buffer + wt::count, 0);
    util::put16(buffer + wt::listed, 0);
    return;
  }
  util::put16(buffer + wt::listed, uint16_t(positions.size()));
  uint16_t put = 0;
  for (size_t k = 0; k < positions.size(); ++k) {
    util::put32(buffer + wt::positions + k * 4, positions[k]);
    // `put` stays equal to k while the texts fit. If the one at k = 2 does not, `put` remains 2,
    // and from k = 3 on just the positions are written. The texts put are therefore the table's
    // first ones, without gaps.
    if (put < k) continue;  // one did not fit: those after it wait as well
    std::optional<std::string> body = walk_.text(task, positions[k]);
    const std::string_view text = text_as_put(body);
    if (at + text.size() + 1 > length) {
      // The text already read goes back to the walk for a later request; the loop goes on because
      // the rest of the table must still be filled.
      walk_.give_back(task, positions[k], std::move(body));
      continue;
    }
    std::memcpy(buffer + at, text.data(), text.size());
    buffer[at + text.size()] = 0;
    at += text.size() + 1;
    ++put;
  }
  util::put16(buffer + wt::count, put);
}

// Takes the question from the buffer and writes the totals over it, while the posts become the
// task's list of new posts. An empty result drops an older list, so that more_new_posts cannot go
// on with posts of an earlier question. The answer is 1 even then; the totals tell the task what
// was found.
int16_t DataService::cut_posts(Request& r) {
  if (!own_cut_) return fail(r, "operation not served on the folder database");
  namespace pc = wire::post_cut;
  const int32_t length = r.length_word();
  uint8_t* buffer = length >= int32_t(pc::answer_size) ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!buffer) return fail(r, "buffer outside the task's memory or too short for the answer");
  PostCutAsk ask;
  ask.since = util::get32(buffer + pc::since);
  ask.from = util::get32(buffer + pc::from);
  ask.folders = uint64_t(util::get32(buffer + pc::folders + 4)) << 32 | util::get32(buffer + pc::folders);
  ask.per_folder = util::get32(buffer + pc::per_folder);
  ask.per_packet = util::get32(buffer + pc::per_packet);
  const uint16_t flags = util::get16(buffer + pc::flags);
  ask.keep_newest = (flags & pc::keep_newest) != 0;
  ask.count_only = (flags & pc::count_only) != 0;
  PostCut cut = cut_new_posts(store_, ask);

  // Has to follow the reading of the question, which lies in the same bytes.
  std::memset(buffer, 0, pc::answer_size);
  // Taken before the posts are moved into the paged list, after which their count is gone from
  // `cut`.
  util::put32(buffer + pc::listed, uint32_t(cut.posts.size()));
  util::put32(buffer + pc::first, cut.first);
  util::put32(buffer + pc::first_count, cut.first_count);
  util::put16(buffer + pc::first_listed, cut.first_listed ? 1 : 0);
  util::put32(buffer + pc::cut, cut.cut);
  util::put32(buffer + pc::last, cut.last);
  // Joins two lists into one entry per folder, in ascending order of folder. A folder found in one
  // list alone keeps 0 for the other: 5 in `after` and none in `passed` gives 5 and 0.
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> left;
  for (const auto& [folder, n] : cut.after) left[folder].first = n;
  for (const auto& [folder, n] : cut.passed) left[folder].second = n;
  uint16_t entries = 0;
  for (const auto& [folder, n] : left) {
    if (n.first == 0 && n.second == 0) continue;
    uint8_t* e = buffer + pc::left_entries + entries * pc::left::size;
    util::put16(e + pc::left::folder, folder);
    util::put32(e + pc::left::after, n.first);
    util::put32(e + pc::left::passed, n.second);
    ++entries;  // one folder an entry: at most 64
  }
  util::put16(buffer + pc::folder_count, entries);
  // The posts follow through more_new_posts, as a list of new posts does.
  if (cut.posts.empty()) new_posts_.erase(r.task);
  else new_posts_[r.task] = PagedList<NewPostEntry>{std::move(cut.posts), 0};
  return 1;
}

// Packs several e-mails into one answer, going on from the cursor that find or next left. An entry
// is the record's fixed part up to er::text, then the text with a NUL in place of its full width,
// so entries differ in length and are read one after another.
int16_t DataService::email_run(Request& r) {
  if (!own_operations_) return fail(r, "operation not served on the e-mail database");
  const int32_t length = r.length_word();
  uint8_t* buffer = length >= int32_t(er::size) ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!buffer) return fail(r, "record buffer outside the task's memory or shorter than an e-mail record");
  Cursor& c = cursors_[{r.task, db::email}];
  if (c.id == 0) return 0;  // no e-mail found yet: no recipient to go on with
  size_t at = 0;
  int16_t put = 0;
  // A copy, because the callback below changes c.recipient while the store is still working
  // through the recipient asked for.
  const std::string recipient = c.recipient;
  store_.emails_after(recipient, c.id, [&](const Email& e) {
    // The fields as the record holds them, and its text as far as the record holds it.
    const std::string bytes = email_bytes(e);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string text = text_at(p + er::text, er::text_width);
    // Returning false ends the run. The cursor has not moved to this e-mail yet, so the next
    // request begins with it.
    if (at + er::text + text.size() + 1 > size_t(length)) return false;
    std::memcpy(buffer + at, p, er::text);
    std::memcpy(buffer + at + er::text, text.data(), text.size());
    buffer[at + er::text + text.size()] = 0;
    at += er::text + text.size() + 1;
    c.id = e.id;
    c.recipient = e.recipient;
    // Stops before the count would outgrow the int16_t result.
    return ++put < INT16_MAX;
  });
  return put;
}

// Stores a post and its text with one request. The answer is 1 with the text's position in the key
// block, 0 when the thread number is taken or the thread to answer is missing, and op::not_stored
// when the store fails.
int16_t DataService::post_reply(Request& r, uint8_t* key) {
  if (!own_operations_) return fail(r, "operation not served on the folder database");
  namespace fr = wire::folder_reply;
  const int32_t length = r.length_word();
  // The record may end early, since its text comes last: the length must reach past fr::text and
  // may not exceed fr::size. What lies beyond fr::text is the room for the text.
  uint8_t* record = length > int32_t(fr::text) && size_t(length) <= fr::size ? r.bytes(r.data, size_t(length)) : nullptr;
  if (!record) return fail(r, "reply outside the task's memory, or a length that does not fit it");
  const uint16_t folder = util::get16(record + fr::folder), number = util::get16(record + fr::number);
  if (folder > 63) return fail(r, "no such folder");
  // The text position is 0 for now; the store reports the real one through `position`.
  const Post p{text_at(record + fr::author, fr::author_width), util::get16(record + fr::date),
               util::get16(record + fr::time), 0};
  const std::string text = util::get_text(record + fr::text, size_t(length) - fr::text);
  const std::string task = "task " + std::to_string(r.task) + ": ";
  const std::string where = " in folder " + std::to_string(folder);
  uint32_t position = 0;
  if (r.operation == op::post_thread) {
    Thread t;
    t.folder = folder;
    t.number = number;
    t.date = p.date;
    t.time = p.time;
    t.subject = text_at(record + fr::subject, fr::subject_width);
    t.posts = {p};
    // A taken number is no refusal: as with insert, 0 lets the task try another one.
    switch (store_.add_thread_with_text(t, text, &position)) {
      case MailStore::Posted::stored:
        util::put32(key + rk::text_position, position);
        log_.log(task + "new message by " + logged_author(p.author) + where + " stored");
        return 1;
      case MailStore::Posted::number_taken:
        log_.log(task + "folder " + std::to_string(folder) + " has a thread " + std::to_string(number) +
                 " already; the new thread was not stored under that number");
        return 0;
      default:
        // fail is called for its log line; its -1 is dropped in favour of the operation's own
        // code.
        fail(r, "new message by " + logged_author(p.author) + where + " refused: it could not be stored: " +
                    store_.last_error());
        return op::not_stored;
    }
  }
  switch (store_.add_response(folder, number, p, text, &position)) {
    case MailStore::Posted::stored:
      util::put32(key + rk::text_position, position);
      log_.log(task + "response by " + logged_author(p.author) + " to message " + std::to_string(number) + where +
               " stored");
      return 1;
    case MailStore::Posted::no_thread:
      return 0;
    default:
      fail(r, "response by " + logged_author(p.author) + " to message " + std::to_string(number) + where +
                  " refused: it could not be stored: " + store_.last_error());
      return op::not_stored;
  }
}

// Serves reading alone: first starts from the beginning and next from the cursor. The length must
// match the record of the configured host version, so a task made for another layout size is
// refused before anything is copied.
int16_t DataService::catalogue(Request& r) {
  wire::FileRecordLayout l = wire::file_record_layout(version_);
  if (r.length_word() != int32_t(l.size)) return fail(r, "length does not fit the file record");
  uint8_t* record = r.bytes(r.data, l.size);
  if (!record) return fail(r, "record outside the task's memory");
  Cursor& c = cursors_[{r.task, db::file_catalogue}];
  std::optional<CatalogueFile> f;
  if (r.operation == op::first) f = store_.file_after(0);
  else if (r.operation == op::next) f = store_.file_after(c.id);
  else return fail(r, "operation not served on the file catalogue");
  if (!f) return 0;
  // Moves only when a file was found, so the end of the catalogue leaves the cursor on the last
  // one given.
  c.id = f->id;
  std::string bytes = file_bytes(*f, version_);
  std::memcpy(record, bytes.data(), bytes.size());
  return 1;
}

}  // namespace board
