/*
 * Stores a folder reply in one combined request when the host takes it, otherwise as a text
 * request followed by an insert or update of the thread's header. Both public methods try whole
 * first; its refusal clears whole_, so later replies through the same object go straight to the
 * two-step way. The steps work in the door's shared mail buffers, so their order matters: the text
 * request leaves its position in the request key, and put_post needs that position before the
 * header is sent.
 */
#include "rep/folder_store.h"

#include "host/mail_buffers.h"
#include "rep/folder_threads.h"
#include "run/door.h"
#include "wire/data_layout.h"

namespace rep {
namespace {

namespace fm = wire::folder_message;
namespace fp = wire::folder_post;
namespace fr = wire::folder_reply;
namespace rk = wire::request_key;
namespace op = wire::operation;
namespace db = wire::database;

// Fills post `k` of the thread in the header buffer.
void put_post(run::Door& d, size_t k, const FolderPostStamp& post, uint32_t position) {
  wire::FarMemory& m = d.host.memory();
  // Slot 0 is the opening post and responses start at slot 1, so a thread's response count is also
  // the slot of its newest response.
  const wire::FarPtr at = d.mail.folder.plus(uint32_t(fm::posts + k * fp::size));
  m.write_text(at.plus(fp::author), fp::author_width, post.author);
  m.write16(at.plus(fp::date), post.date);
  m.write16(at.plus(fp::time), post.time);
  m.write32(at.plus(fp::text_position), position);
}

// Meaningful only right after store_text succeeds, before another request uses the key.
uint32_t stored_position(run::Door& d) { return d.host.memory().read32(d.mail.mail_key.plus(rk::text_position)); }

}  // namespace

std::optional<int16_t> FolderStore::whole(run::Door& d, uint16_t operation, uint16_t folder, uint16_t number,
                                          const std::string& subject, const FolderPostStamp& post, size_t text_length) {
  if (!whole_) return std::nullopt;
  wire::FarMemory& m = d.host.memory();
  // The record's text is the door's text buffer: the fields in front of it are filled around it.
  const wire::FarPtr r = d.mail.email;
  // The fill stops where the text begins, so the reply text already in the buffer survives.
  m.fill(r, 0, fr::text);
  m.write16(r.plus(fr::folder), folder);
  m.write16(r.plus(fr::number), number);
  m.write16(r.plus(fr::date), post.date);
  m.write16(r.plus(fr::time), post.time);
  m.write_text(r.plus(fr::author), fr::author_width, post.author);
  m.write_text(r.plus(fr::subject), fr::subject_width, subject);
  m.write32(d.mail.mail_key.plus(rk::text_position), 0);
  // The length covers the fields, the text and one byte more: a text of 100 bytes gives fr::text +
  // 101. The sum has to fit in 16 bits.
  const int16_t result =
      host::mail_request(d.host, d.mail, operation, db::folders, r, uint16_t(fr::text + text_length + 1), d.mail.mail_key);
  // Only -1 counts as a refusal; every other answer, 0 included, is the host's verdict and goes to
  // the caller.
  if (result != -1) return result;
  whole_ = false;  // a host without the request: the text and the header, from now on
  return std::nullopt;
}

bool FolderStore::store_text(run::Door& d, size_t text_length) {
  d.host.memory().write32(d.mail.mail_key.plus(rk::text_position), 0);
  return host::mail_request(d.host, d.mail, op::store_text, db::folders, d.mail.text(), uint16_t(text_length + 1),
                           d.mail.mail_key) == 1;
}

std::optional<uint16_t> FolderStore::new_thread(run::Door& d, uint16_t folder, uint16_t number, const std::string& subject,
                                                const FolderPostStamp& post, size_t text_length) {
  // The host keeps each number once per folder and answers 0 for one that another writer took
  // since the search: the thread takes the next number.
  for (;;) {
    const std::optional<int16_t> r = whole(d, op::post_thread, folder, number, subject, post, text_length);
    if (!r) break;
    if (*r == 1) return number;
    // Just 0 leads to another try, so 41 taken means 42 is tried. The check for 0xFFFF keeps the
    // number from wrapping to 0, which FolderThreads::find uses for "no thread".
    if (*r != 0 || number == 0xFFFF) return std::nullopt;
    number = uint16_t(number + 1);
  }
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr hb = d.mail.folder;
  m.fill(hb, 0, fm::size);
  m.write16(hb.plus(fm::folder), folder);
  m.write16(hb.plus(fm::number), number);
  m.write16(hb.plus(fm::responses), 0);
  m.write_text(hb.plus(fm::subject), fm::subject_width, subject);
  m.write16(hb.plus(fm::date), post.date);
  m.write16(hb.plus(fm::time), post.time);
  // A failure here returns before any header is inserted, so no thread points at a missing text.
  if (!store_text(d, text_length)) return std::nullopt;
  put_post(d, 0, post, stored_position(d));
  // The text is stored once, ahead of this loop; a taken number changes only the key and the
  // header's number, which must agree on each try.
  for (;;) {
    host::set_folder_key(d.host, d.mail, folder, number);
    const int16_t r = host::mail_request(d.host, d.mail, op::insert, db::folders, hb, uint16_t(fm::size), d.mail.folder_key);
    if (r == 1) return number;
    if (r != 0 || number == 0xFFFF) return std::nullopt;
    number = uint16_t(number + 1);
    m.write16(hb.plus(fm::number), number);
  }
}

bool FolderStore::response(run::Door& d, uint16_t folder, uint16_t number, const FolderPostStamp& post,
                           size_t text_length, FolderThreads& threads) {
  // Any answer other than 1 is final here; the two-step way is taken only when whole gives
  // nullopt.
  if (const std::optional<int16_t> r = whole(d, op::post_response, folder, number, "", post, text_length)) return *r == 1;
  // The thread as it is now: another node may have answered it since the door looked.
  if (threads.read(d, folder, number) != 1) return false;
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr hb = d.mail.folder;
  m.write16(hb.plus(fm::folder), folder);
  m.write16(hb.plus(fm::number), number);
  uint16_t responses = m.read16(hb.plus(fm::responses));
  if (responses >= fm::max_responses) {
    // A full thread gives up its oldest response.
    uint8_t moved[(fm::max_responses - 1) * fp::size];
    // Slots 2 up to the limit move down by one, and the opening post in slot 0 stays. With a limit
    // of 20, slots 2 to 20 become 1 to 19 and the new response goes into slot 20.
    m.read(hb.plus(uint32_t(fm::posts + 2 * fp::size)), moved, sizeof moved);
    m.write(hb.plus(uint32_t(fm::posts + 1 * fp::size)), moved, sizeof moved);
    // One below the limit, so that the increment below brings the count back to exactly the limit.
    responses = fm::max_responses - 1;
  }
  responses = uint16_t(responses + 1);
  m.write16(hb.plus(fm::responses), responses);
  m.write16(hb.plus(fm::date), post.date);
  m.write16(hb.plus(fm::time), post.time);
  // The header changes exist only in the buffer so far, so a failed text request leaves the host's
  // thread as it was.
  if (!store_text(d, text_length)) return false;
  put_post(d, responses, post, stored_position(d));
  // The key is set again because threads.read may have found the thread by walking, which does not
  // set it.
  host::set_folder_key(d.host, d.mail, folder, number);
  return host::mail_request(d.host, d.mail, op::update, db::folders, hb, uint16_t(fm::size), d.mail.folder_key) == 1;
}

}  // namespace rep
