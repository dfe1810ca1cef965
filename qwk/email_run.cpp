/*
 * Hands over one recipient's e-mails one at a time in the staging record. Where the host answers
 * next_emails, a page of them lands in mail.texts and each later call unpacks one; a negative
 * answer turns this object to one request per e-mail from then on. first() comes before next(), as
 * it drops what is left of an earlier page.
 */
#include "qwk/email_run.h"

#include "wire/data_layout.h"

namespace qwk {

namespace er = wire::email_record;
namespace op = wire::operation;

int16_t EmailRun::first(host::HostLink& link, const host::MailBuffers& mail) {
  left_ = 0;
  return host::mail_request(link, mail, op::find, wire::database::email, mail.email, er::size, mail.mail_key);
}

int16_t EmailRun::next(host::HostLink& link, const host::MailBuffers& mail) {
  if (left_ == 0 && together_) {
    constexpr uint32_t kSize = host::MailBuffers::kTextsSize;
    const int16_t put = host::mail_request(link, mail, op::next_emails, wire::database::email, mail.texts,
                                           uint16_t(kSize), mail.mail_key);
    if (put == 0) return 0;
    if (put < 0) {
      together_ = false;  // a host without it: one e-mail a request, from now on
    } else {
      left_ = put;
      at_ = 0;
    }
  }
  if (left_ == 0) return host::mail_request(link, mail, op::next, wire::database::email, mail.email, er::size, mail.mail_key);
  take(link, mail);
  return 1;
}

void EmailRun::take(host::HostLink& link, const host::MailBuffers& mail) {
  wire::FarMemory& m = link.memory();
  constexpr uint32_t kSize = host::MailBuffers::kTextsSize;
  // The fields as the record holds them, then the text up to its NUL.
  std::vector<uint8_t> fields(er::text);
  m.read(mail.texts.plus(at_), fields.data(), fields.size());
  // A record whose fields end at the edge of the page has no room left for a text, so it gets an
  // empty one.
  const std::string text = at_ + er::text < kSize ? m.read_text(mail.texts.plus(at_ + er::text), kSize - at_ - er::text)
                                                   : std::string();
  m.write(mail.email, fields.data(), fields.size());
  m.write_text(mail.text(), er::text_width, text);
  // Records lie end to end: a text of 10 characters moves at_ on by er::text + 11, its NUL
  // included.
  at_ += uint32_t(er::text + text.size() + 1);
  --left_;
  // At the end of the buffer the remaining count is dropped, so the next call asks for a new page
  // instead of reading beyond this one.
  if (at_ >= kSize) left_ = 0;
}

}  // namespace qwk
