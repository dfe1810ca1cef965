// Reply packets for the upload tests, laid out the way QWK readers write them: a first block with
// the BBS ID padded with blanks, then per reply a header block and its text in 128-byte blocks,
// lines ended by 0xE3 and the last block padded with blanks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qwk/qwk_header.h"

namespace upload_test {

const std::string kE = "\xE3";

struct Reply {
  char status = ' ';
  uint16_t conference = 0;
  std::string to = "ALL";
  std::string subject;
  std::string text;                 // QWK text; cut into padded blocks
  std::vector<std::string> blocks;  // or the blocks as they stand (each padded to 128)
  std::string blocks_field;         // empty: the real count
  std::string from = "READER";
  std::string raw_subject;          // set: the subject field's 25 bytes as they stand
  std::string reference;            // the number of the message answered; empty for none
};

// A private e-mail reply to `to`.
inline Reply email_to(const std::string& to, const std::string& subject, const std::string& text) {
  Reply r;
  r.status = '+';
  r.to = to;
  r.subject = subject;
  r.text = text;
  return r;
}

inline std::string pad_block(std::string b) {
  b.resize(128, ' ');
  return b;
}

inline std::vector<std::string> text_blocks(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size(); at += 128) out.push_back(pad_block(text.substr(at, 128)));
  return out;
}

inline std::string reply_bytes(const Reply& r) {
  std::vector<std::string> blocks = r.blocks.empty() ? text_blocks(r.text) : r.blocks;
  qwk::QwkHeader h;
  h.status = r.status;
  h.number = "1";
  h.date = "12-22-25";
  h.time = "10:40";
  h.to = r.to;
  h.from = r.from;
  h.subject = r.subject;
  h.reference = r.reference;
  h.blocks = r.blocks_field.empty() ? std::to_string(blocks.size() + 1) : r.blocks_field;
  h.conference = r.conference;
  qwk::QwkBlock b = qwk::qwk_header_build(h);
  std::string out(reinterpret_cast<const char*>(b.data()), b.size());
  if (!r.raw_subject.empty()) out.replace(71, 25, r.raw_subject.substr(0, 25));
  for (const auto& block : blocks) out += pad_block(block);
  return out;
}

inline std::string rep_bytes(const std::string& bbs_id, const std::vector<Reply>& replies) {
  std::string out = pad_block(bbs_id);
  for (const auto& r : replies) out += reply_bytes(r);
  return out;
}

}  // namespace upload_test
