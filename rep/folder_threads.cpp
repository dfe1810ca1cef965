#include "rep/folder_threads.h"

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
    unsigned char x = static_cast<unsigned char>(text[i]), y = static_cast<unsigned char>(prefix[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

void set_folder_key(run::Door& d, uint16_t folder, uint16_t number) {
  char key[16];
  std::snprintf(key, sizeof key, "m%03u%05u", unsigned(folder), unsigned(number));
  d.host.memory().write_text(d.mail.folder_key.plus(rk::key_text), rk::key_text_width, key);
}

void FolderThreads::load(run::Door& d) {
  wire::FarMemory& m = d.host.memory();
  wire::FarPtr hb = d.mail.folder;
  loaded_ = true;
  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, hb, uint16_t(fm::size), d.mail.folder_key); r == 1;
       r = host::mail_request(d.host, d.mail, op::next, db::folders, hb, uint16_t(fm::size), d.mail.folder_key)) {
    const uint16_t folder = m.read16(hb.plus(fm::folder)), number = m.read16(hb.plus(fm::number));
    threads_[folder].push_back(Thread{number, m.read_text(hb.plus(fm::subject), fm::subject_width)});
    uint16_t& high = highest_[folder];
    if (number > high) high = number;
  }
}

uint16_t FolderThreads::find(run::Door& d, uint16_t folder, const std::string& subject, uint16_t& highest) {
  if (!loaded_) load(d);
  highest = highest_[folder];
  for (const Thread& t : threads_[folder])
    if (ascii_prefix(t.subject, subject)) return t.number;
  return 0;
}

void FolderThreads::started(uint16_t folder, uint16_t number, const std::string& subject) {
  if (!loaded_) return;  // read whole, with it, when first needed
  threads_[folder].push_back(Thread{number, subject});
  uint16_t& high = highest_[folder];
  if (number > high) high = number;
}

int FolderThreads::read(run::Door& d, uint16_t folder, uint16_t number) {
  wire::FarMemory& m = d.host.memory();
  wire::FarPtr hb = d.mail.folder;
  auto is_it = [&] { return m.read16(hb.plus(fm::folder)) == folder && m.read16(hb.plus(fm::number)) == number; };
  if (keyed_) {
    set_folder_key(d, folder, number);
    const int16_t r = host::mail_request(d.host, d.mail, op::find, db::folders, hb, uint16_t(fm::size), d.mail.folder_key);
    if (r == 1) return is_it() ? 1 : 0;
    if (r == 0) return 0;
    keyed_ = false;  // a host that serves no keyed read of a thread: the walk, from now on
  }
  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, hb, uint16_t(fm::size), d.mail.folder_key); r == 1;
       r = host::mail_request(d.host, d.mail, op::next, db::folders, hb, uint16_t(fm::size), d.mail.folder_key))
    if (is_it()) return 1;
  return 0;
}

}  // namespace rep
