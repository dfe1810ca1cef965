// Byte layouts of the records that travel through the host's data service (command 28): the
// host's e-mail, message folders and file catalogue, and the key block of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire/layout.h"

namespace wire {

// Databases of the host, and the operations on them.
namespace database {
constexpr int16_t file_catalogue = 1;
constexpr int16_t folders = 3;
constexpr int16_t email = 4;
constexpr int16_t by_name = -1;  // opening or creating a keyed record file
}  // namespace database

namespace operation {
constexpr uint16_t open = 0;
constexpr uint16_t close = 1;
constexpr uint16_t insert = 2;
constexpr uint16_t update = 3;
constexpr uint16_t find = 5;
constexpr uint16_t next = 6;
constexpr uint16_t first = 12;
constexpr uint16_t read_text = 16;
constexpr uint16_t store_text = 17;
constexpr uint16_t create = 21;
// This host's own, on the folders (a host without them refuses them with -1): the new posts of
// every folder since the time in the key block's text position (day word x 65536 + time word),
// as `new_post` entries in the order that first and next deliver the threads, a page at a time
// into the record buffer (its length word: the buffer's size).  The result is the number of
// entries in the page, 0 when none is left.  new_posts begins the list, more_new_posts goes on.
constexpr uint16_t new_posts = 40;
constexpr uint16_t more_new_posts = 41;
// This host's own as well: the texts of several posts in one request.  The record buffer (its
// length word: the buffer's size, at least kPostTextSize) begins with `post_texts`: how many
// positions follow and the positions.  The host puts the texts in their place, one after another,
// each NUL-terminated and cut as read_text cuts it (at its first NUL and to kPostTextSize - 1
// bytes), as many as fit whole (the first always); the result is how many it put.  A text that
// cannot be read is empty.
constexpr uint16_t read_texts = 42;
// This host's own as well: the new posts of a packet with limits, cut by the host.  The record
// buffer (its length word: the buffer's size, at least post_cut::answer_size) holds the cut the
// door asks for (post_cut), and the host answers in it what the cut left out; the posts it keeps
// follow, oldest first, through more_new_posts.  The result is 1, -1 when refused.
constexpr uint16_t cut_posts = 43;
// And on the e-mail: the e-mails of the recipient of the one that find or next gave last, those
// after it, several in one request.  The record buffer (its length word: the buffer's size, at
// least one e-mail record) receives them one after another, each the e-mail record's fields up to
// its text (`email_record::text` bytes) and then the text NUL-terminated, cut as the record cuts
// it, as many as fit whole (the first always).  The result is how many it put, 0 when the
// recipient has no more; next and update go on from the last one put.
constexpr uint16_t next_emails = 44;
// This host's own as well: a folder reply and its text in one request, which the host stores in
// one transaction (one write to its disk, and never a text without its post).  The record buffer
// is a `folder_reply`, its length word the text's offset + the text's length + 1.  post_thread
// makes thread `number` of the folder with the reply as its opening post; post_response adds it
// to thread `number` as its newest response (a full thread gives up its oldest) and makes its
// time the thread's.  The result: 1 stored, and the key block's text position holds the text's;
// 0 for a number another thread has (post_thread) or no thread has (post_response); -2 when the
// host could not store it; -1 for a request it refuses (a host without them refuses them so).
// Nothing is stored unless the result is 1.
constexpr uint16_t post_thread = 45;
constexpr uint16_t post_response = 46;
constexpr int16_t not_stored = -2;
// This host's own as well: every folder's threads, their numbers and subjects, as `thread_entry`
// entries in the order that first and next deliver the threads, a page at a time into the record
// buffer (its length word: the buffer's size).  The result is the number of entries in the page,
// 0 when none is left.  thread_list begins the list, more_thread_list goes on.
constexpr uint16_t thread_list = 47;
constexpr uint16_t more_thread_list = 48;
// This host's own as well: first, for a walk of the threads that takes the posts new since a time
// in the folders a caller takes.  The record buffer holds a `walk_ask` when it is sent, and the
// first thread when it is answered, as first answers it; next goes on.  What such a walk asks
// next (the texts of a new thread's new posts, the thread after it) the host may read ahead
// while the task writes what it was given, and answer from it; the answers are those the host
// would give without it.  A host without it refuses it with -1.
constexpr uint16_t walk_new = 53;
// And next in such a walk, with the texts of the new posts of the thread it gives, in one answer:
// the key block's text position holds the far address of a buffer for them, its word the
// buffer's length (at least kPostTextSize), and the host puts a `walk_texts` there.  The result
// is next's; -1 refused (nothing given, the walk where it was).
constexpr uint16_t next_with_texts = 54;
}  // namespace operation

// The texts that come with a thread from next_with_texts: the positions of the posts the walk
// takes of it, in their order, and then the texts of the first `count` of them one after another,
// each NUL-terminated and cut as read_texts cuts it, as many as fit whole.
namespace walk_texts {
constexpr size_t count = 0;      // 16 bits
constexpr size_t listed = 2;     // 16 bits: the positions that follow
constexpr size_t positions = 4;  // 32 bits each
}  // namespace walk_texts

// What a walk of operation walk_new takes: the threads whose last post is after `since` in the
// folders of `folders`, their opening posts, and their responses after `since`.
namespace walk_ask {
constexpr size_t since = 0;    // 32 bits: day word x 65536 + time word
constexpr size_t folders = 4;  // 64 bits: bit f of the word at 4 + 4 x (f / 32)
constexpr size_t size = 12;
}  // namespace walk_ask

namespace request_key {
constexpr size_t text_position = 0;  // 32 bits
constexpr size_t word = 4;
constexpr size_t key_text = 6;
constexpr size_t key_text_width = 40;
constexpr size_t size = key_text + key_text_width;
}  // namespace request_key

// The caller's echo-area slots of one network, one record per caller in a keyed record file
// (fidousr.idx / fidousr.dat in the network's directory), keyed by the caller's name.
namespace fido_user_record {
constexpr size_t size = 8602;
constexpr size_t slot_count = 200;
constexpr size_t slot_tags = 0, slot_tag_width = 40;  // NUL-terminated; empty = a free slot
constexpr size_t read_pointers = 8000;                // 16 bits per slot
constexpr size_t selected_flags = 8400;               // 8 bits per slot
constexpr size_t saved_date = 8600;                   // host day number of the last store
constexpr uint16_t key_word = 32;                     // the key block's word for these records
}  // namespace fido_user_record

namespace email_record {
constexpr size_t size = 8316;
constexpr size_t recipient = 0, recipient_width = 32;
constexpr size_t sender = 32, sender_width = 32;
constexpr size_t subject = 64, subject_width = 54;
constexpr size_t date = 118;
constexpr size_t time = 120;
constexpr size_t state = 122;  // 0 read, 1 new, 2 new with a delivery notice asked for
constexpr size_t text = 124, text_width = 8192;
}  // namespace email_record

// A folder reply going to the host in one request (operations post_thread and post_response).
// Its text lies where the e-mail record keeps its text, so that the door's one text buffer
// serves both.
namespace folder_reply {
constexpr size_t folder = 0;
constexpr size_t number = 2;  // the new thread's number, or the number of the thread answered
constexpr size_t date = 4;    // the post's date and time
constexpr size_t time = 6;
constexpr size_t author = 8, author_width = 32;     // as in a folder post
constexpr size_t subject = 40, subject_width = 60;  // a new thread's
constexpr size_t text = email_record::text, text_width = email_record::text_width;  // NUL-terminated
constexpr size_t size = text + text_width;
}  // namespace folder_reply

namespace folder_post {
constexpr size_t size = 40;
constexpr size_t author = 0, author_width = 32;  // bit 7 of the first byte: posted anonymously
constexpr size_t date = 32;
constexpr size_t time = 34;
constexpr size_t text_position = 36;
}  // namespace folder_post

namespace folder_message {
constexpr size_t size = 4070;
constexpr size_t folder = 0;
constexpr size_t number = 2;
constexpr size_t date = 4;
constexpr size_t time = 6;
constexpr size_t subject = 8, subject_width = 60;
constexpr size_t responses = 68;
constexpr size_t posts = 70;
constexpr size_t max_posts = 100;
constexpr size_t max_responses = 99;
}  // namespace folder_message

// One post in the list of new posts: a thread's opening post (response 0) comes whenever its
// thread's last post is new, and orders by that time; a response comes when it is new itself.
namespace new_post {
constexpr size_t size = 18;
constexpr size_t folder = 0;
constexpr size_t number = 2;    // the thread's message number in its folder
constexpr size_t response = 4;  // the post's entry in the thread: 0 the opening post
constexpr size_t date = 6;      // the post's own date and time
constexpr size_t time = 8;
constexpr size_t text_position = 10;
constexpr size_t order = 14;    // 32 bits: the time the post sorts by, day word x 65536 + time word
}  // namespace new_post

// The cut of operation cut_posts.  Orders are those of `new_post` (day word x 65536 + time word).
// Keeping the oldest, the host takes the new posts from the oldest on while they fit and stops
// before the time of the first that does not (the posts of one time come together or not at all),
// except that the posts of the first time come whole, past the limits; keeping the newest, it
// takes from the newest back what fits and passes over the rest.  count_only lists nothing and
// counts the new posts from `from` on as after the cut.
namespace post_cut {
// What the door asks.
constexpr size_t since = 0;        // 32 bits: the scan time; posts after it are new
constexpr size_t from = 4;         // 32 bits: with count_only, the order counting starts at
constexpr size_t folders = 8;      // 64 bits: the folders the caller takes, bit f of the word at 8 + 4 x (f / 32)
constexpr size_t per_folder = 16;  // 32 bits: posts a folder may bring
constexpr size_t per_packet = 20;  // 32 bits: posts the packet still takes
constexpr size_t flags = 24;       // 16 bits
constexpr size_t ask_size = 26;
constexpr uint32_t no_limit = 0xFFFFFFFF;
constexpr uint16_t keep_newest = 1, count_only = 2;
// What the host answers, in the same buffer.
constexpr size_t listed = 0;         // 32 bits: the posts the cut keeps, given by more_new_posts
constexpr size_t first = 4;          // 32 bits: the order of the first new post (0: there is none)
constexpr size_t first_count = 8;    // 32 bits: the new posts of that order
constexpr size_t first_listed = 12;  // 16 bits: 1 when the first new post is the first of the list
constexpr size_t cut = 14;           // 32 bits: the order of the first post after the cut (0: no cut)
constexpr size_t last = 18;          // 32 bits: without a cut, the order of the last new post
constexpr size_t folder_count = 22;  // 16 bits: the entries that follow, one per folder with posts left out
constexpr size_t left_entries = 24;
namespace left {
constexpr size_t size = 10;
constexpr size_t folder = 0;  // 16 bits
constexpr size_t after = 2;   // 32 bits: posts after the cut
constexpr size_t passed = 6;  // 32 bits: posts passed over (keeping the newest)
}  // namespace left
constexpr size_t answer_size = left_entries + 64 * left::size;
}  // namespace post_cut
// One thread in the list of threads.
namespace thread_entry {
constexpr size_t size = 64;
constexpr size_t folder = 0;
constexpr size_t number = 2;
constexpr size_t subject = 4, subject_width = 60;  // as the thread's header has it
}  // namespace thread_entry

namespace post_texts {
constexpr size_t count = 0;      // 16 bits
constexpr size_t positions = 2;  // 32 bits each
constexpr size_t max_count = 100;
}  // namespace post_texts

// The key text that names one thread of a folder (op find and update on the folders).
inline std::string folder_thread_key(uint16_t folder, uint16_t number) {
  char key[16];
  std::snprintf(key, sizeof key, "m%03u%05u", unsigned(folder), unsigned(number));
  return key;
}
// The folder and number a thread's key text names; false for a text that names none.
inline bool parse_folder_thread_key(const std::string& key, uint16_t& folder, uint16_t& number) {
  unsigned f = 0, n = 0;
  if (std::sscanf(key.c_str(), "m%3u%5u", &f, &n) != 2 || f > 63 || n > 0xFFFF) return false;
  folder = uint16_t(f);
  number = uint16_t(n);
  return true;
}

constexpr size_t kPostTextSize = 8192;

// The file catalogue record differs between the host versions.
struct FileRecordLayout {
  size_t size, library, name, name_width, file_size, upload_date, description, description_width;
};
inline constexpr FileRecordLayout file_record_layout(HostVersion v) {
  return v == HostVersion::v7_0 ? FileRecordLayout{1268, 0, 4, 13, 18, 54, 68, 1200}
                                : FileRecordLayout{1266, 0, 2, 13, 16, 52, 66, 1200};
}

}  // namespace wire
