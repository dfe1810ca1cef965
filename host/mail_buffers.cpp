#include "host/mail_buffers.h"

#include "host/services.h"

namespace host {

int16_t mail_request(HostLink& link, const MailBuffers& mail, uint16_t operation, int16_t database,
                     wire::FarPtr data, uint16_t length, wire::FarPtr key) {
  link.memory().write16(mail.length, length);
  return host_request(link, operation, database, data, mail.length, key, 0);
}

void set_folder_key(HostLink& link, const MailBuffers& mail, uint16_t folder, uint16_t number) {
  link.memory().write_text(mail.folder_key.plus(wire::request_key::key_text), wire::request_key::key_text_width,
                           wire::folder_thread_key(folder, number));
}

}  // namespace host
