/*
 * Stores the length word first, then passes its address, not its value, on to host_request, with
 * extra zero.
 */
#include "host/mail_buffers.h"

#include "host/services.h"

namespace host {

int16_t mail_request(HostLink& link, const MailBuffers& mail, uint16_t operation, int16_t database,
                     wire::FarPtr data, uint16_t length, wire::FarPtr key) {
  link.memory().write16(mail.length, length);
  return host_request(link, operation, database, data, mail.length, key, 0);
}

}  // namespace host
