// The records the door hands to the host's data service for its mail: the staging e-mail record
// (whose text field is the door's one text buffer), the folder header, the two key blocks and the
// length word.  They lie in the door's own data segment for the whole run.
#pragma once

#include "wire/data_layout.h"
#include "host/link.h"

namespace host {

struct MailBuffers {
  explicit MailBuffers(HostLink& link)
      : email(link.alloc(wire::email_record::size)),
        folder(link.alloc(wire::folder_message::size)),
        mail_key(link.alloc(wire::request_key::size)),
        folder_key(link.alloc(wire::request_key::size)),
        length(link.alloc(2)),
        notice(link.alloc(wire::email_record::size)),
        notice_key(link.alloc(wire::request_key::size)) {}

  wire::FarPtr text() const { return email.plus(wire::email_record::text); }

  wire::FarPtr email;
  wire::FarPtr folder;
  wire::FarPtr mail_key;
  wire::FarPtr folder_key;
  wire::FarPtr length;
  wire::FarPtr notice;      // a delivery notice being sent while `email` holds the mail it is for
  wire::FarPtr notice_key;
};

// A data-service request on the door's mail buffers: the length word is set to `length` first,
// as the host may change it.
int16_t mail_request(HostLink& link, const MailBuffers& mail, uint16_t operation, int16_t database,
                     wire::FarPtr data, uint16_t length, wire::FarPtr key);

}  // namespace host
