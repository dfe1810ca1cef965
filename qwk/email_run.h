// The caller's e-mails, one after another in the staging e-mail record: several to a request
// where the host serves that (operation::next_emails), else one a request (operation::next).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/link.h"
#include "host/mail_buffers.h"

namespace qwk {

class EmailRun {
 public:
  // The first e-mail of the recipient the mail key names, or of the one after him (op find):
  // 1 when an e-mail is in the staging record, else what the host answered.
  int16_t first(host::HostLink& link, const host::MailBuffers& mail);
  // The e-mail after the last one given: 1 when it is in the staging record, 0 when no e-mail
  // of that recipient is left.  Where the host gives one at a time (op next), the record may hold
  // the next recipient's first e-mail instead, as op next gives it.
  int16_t next(host::HostLink& link, const host::MailBuffers& mail);

 private:
  // Puts the next e-mail of the last page into the staging record.
  void take(host::HostLink& link, const host::MailBuffers& mail);

  bool together_ = true;  // until the host refuses it
  int16_t left_ = 0;      // e-mails of the page in mail.texts not yet given
  uint32_t at_ = 0;       // where the next of them begins
};

}  // namespace qwk
