#include "qwk/post_texts.h"

#include <algorithm>

#include "wire/data_layout.h"

namespace qwk {

namespace pt = wire::post_texts;
namespace op = wire::operation;

std::string PostTexts::one(host::HostLink& link, const host::MailBuffers& mail, uint32_t position) {
  wire::FarMemory& m = link.memory();
  m.write32(mail.folder_key.plus(wire::request_key::text_position), position);
  // A text that cannot be read must not bring the text of the post before it.
  m.write8(mail.text(), 0);
  host::mail_request(link, mail, op::read_text, wire::database::folders, mail.text(), wire::kPostTextSize, mail.folder_key);
  return m.read_text(mail.text(), wire::kPostTextSize);
}

std::vector<std::string> PostTexts::read(host::HostLink& link, const host::MailBuffers& mail,
                                         const std::vector<uint32_t>& positions) {
  wire::FarMemory& m = link.memory();
  const wire::FarPtr buffer = mail.texts;
  constexpr uint32_t kSize = host::MailBuffers::kTextsSize;
  std::vector<std::string> texts;
  while (texts.size() < positions.size()) {
    const size_t from = texts.size();
    if (!together_) {
      texts.push_back(one(link, mail, positions[from]));
      continue;
    }
    const size_t count = std::min(positions.size() - from, pt::max_count);
    m.write16(buffer.plus(pt::count), uint16_t(count));
    for (size_t k = 0; k < count; ++k) m.write32(buffer.plus(uint32_t(pt::positions + k * 4)), positions[from + k]);
    const int16_t put =
        host::mail_request(link, mail, op::read_texts, wire::database::folders, buffer, uint16_t(kSize), mail.folder_key);
    if (put <= 0 || size_t(put) > count) {
      together_ = false;  // a host without it: one text a request, from now on
      continue;
    }
    uint32_t at = 0;
    for (int16_t k = 0; k < put && at < kSize; ++k) {
      std::string text = m.read_text(buffer.plus(at), kSize - at);
      at += uint32_t(text.size() + 1);
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

}  // namespace qwk
