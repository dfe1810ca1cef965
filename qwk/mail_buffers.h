// The records the door hands to the host's data service for its mail: the staging e-mail record
// (whose text field is the door's one text buffer), the folder header, the two key blocks and the
// length word.  They lie in the door's own data segment for the whole run.
#pragma once

#include "host/data_layout.h"
#include "host/link.h"

namespace run {
struct Door;
}

namespace qwk {

struct MailBuffers {
  explicit MailBuffers(host::HostLink& link)
      : email(link.alloc(host::email_record::size)),
        folder(link.alloc(host::folder_message::size)),
        mail_key(link.alloc(host::request_key::size)),
        folder_key(link.alloc(host::request_key::size)),
        length(link.alloc(2)),
        notice(link.alloc(host::email_record::size)),
        notice_key(link.alloc(host::request_key::size)) {}

  host::FarPtr text() const { return email.plus(host::email_record::text); }

  host::FarPtr email;
  host::FarPtr folder;
  host::FarPtr mail_key;
  host::FarPtr folder_key;
  host::FarPtr length;
  host::FarPtr notice;      // a delivery notice being sent while `email` holds the mail it is for
  host::FarPtr notice_key;
};

// A data-service request on the door's mail buffers: the length word is set to `length` first,
// as the host may change it.
int16_t mail_request(run::Door& d, uint16_t operation, int16_t database, host::FarPtr data, uint16_t length,
                     host::FarPtr key);

}  // namespace qwk
