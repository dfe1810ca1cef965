/*
 * Fetches post texts from the host through request buffers in far memory, several at a time until
 * the host refuses that, then singly. next_thread moves the walk on and may keep texts that came
 * along; read hands those out if asked for the very same positions, then requests the rest. Either
 * call drops what was kept before, so kept texts serve one read at most.
 */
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
  // Fewer texts than positions may have been kept: with 5 listed and 3 given, the loop starts at
  // index 3 and requests the last two.
  if (!given_.empty() && positions == given_positions_) texts = std::move(given_);
  given_.clear();
  given_positions_.clear();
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
    // Zero, or more than was asked for, counts as a refusal too. Nothing was added in this pass,
    // so the same positions are taken again singly.
    if (put <= 0 || size_t(put) > count) {
      together_ = false;  // a host without it: one text a request, from now on
      continue;
    }
    uint32_t at = 0;
    for (int16_t k = 0; k < put && at < kSize; ++k) {
      std::string text = m.read_text(buffer.plus(at), kSize - at);
      // The extra 1 steps over the terminator: a text of 2 characters moves at by 3.
      at += uint32_t(text.size() + 1);
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

int16_t PostTexts::next_thread(host::HostLink& link, const host::MailBuffers& mail) {
  namespace wt = wire::walk_texts;
  wire::FarMemory& m = link.memory();
  given_.clear();
  given_positions_.clear();
  if (along_) {
    constexpr uint32_t kSize = host::MailBuffers::kTextsSize;
    // For this request the field holds the far address of the texts buffer, not a post's position
    // as in one().
    m.write32(mail.folder_key.plus(wire::request_key::text_position), mail.texts.dword());
    m.write16(mail.folder_key.plus(wire::request_key::word), uint16_t(kSize));
    const int16_t r = host::mail_request(link, mail, op::next_with_texts, wire::database::folders, mail.folder,
                                         wire::folder_message::size, mail.folder_key);
    if (r >= 0) {
      const uint16_t listed = m.read16(mail.texts.plus(wt::listed));
      const uint16_t count = m.read16(mail.texts.plus(wt::count));
      // Nothing is kept unless the result is 1 and the counts agree; read then requests every text
      // itself.
      if (r != 1 || listed > wire::folder_message::max_posts || count > listed) return r;
      for (uint16_t k = 0; k < listed; ++k) given_positions_.push_back(m.read32(mail.texts.plus(uint32_t(wt::positions + k * 4))));
      // The texts follow the position list: with 3 listed, they start 12 bytes after its
      // beginning.
      uint32_t at = uint32_t(wt::positions + listed * 4);
      for (uint16_t k = 0; k < count && at < kSize; ++k) {
        std::string text = m.read_text(mail.texts.plus(at), kSize - at);
        at += uint32_t(text.size() + 1);
        given_.push_back(std::move(text));
      }
      return r;
    }
    along_ = false;  // a host without it: the thread by next, its texts asked for
  }
  return host::mail_request(link, mail, op::next, wire::database::folders, mail.folder, wire::folder_message::size,
                            mail.folder_key);
}

}  // namespace qwk
