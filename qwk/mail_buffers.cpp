/*
 * Passes one mail request to the host's data service, handing over the address of the door's
 * shared length word, not the number itself.
 */
#include "qwk/mail_buffers.h"

#include "run/door.h"
#include "host/services.h"

namespace qwk {

int16_t mail_request(run::Door& d, uint16_t operation, int16_t database, wire::FarPtr data, uint16_t length,
                     wire::FarPtr key) {
  d.host.memory().write16(d.mail.length, length);
  return host::host_request(d.host, operation, database, data, d.mail.length, key, 0);
}

}  // namespace qwk
