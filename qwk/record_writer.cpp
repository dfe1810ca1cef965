#include "qwk/record_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "qwk/long_field_lines.h"
#include "qwk/qwk_header.h"
#include "util/datestamp.h"

namespace qwk {

namespace {

// Cuts at the first NUL before any width is applied, so bytes behind it reach neither the header
// nor the text: "AB\0CD" gives "AB".
std::string_view to_nul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string cut(std::string_view text, size_t width) { return std::string(to_nul(text).substr(0, width)); }

QwkHeader make_header(run::PacketState& state, char status, uint32_t number, std::string_view date_text,
                      std::string_view time_text, std::string_view to, std::string_view from,
                      std::string_view subject, uint16_t reference, uint16_t conference, uint32_t blocks) {
  namespace f = header_field;
  QwkHeader h;
  h.status = status;
  h.number = std::to_string(number);
  h.date = cut(date_text, f::kDate.width);
  h.time = cut(time_text, f::kTime.width);
  h.to = qwk_upper(cut(to, f::kTo.width));
  h.from = qwk_upper(cut(from, f::kFrom.width));
  h.subject = cut(subject, f::kSubject.width);
  h.password = std::string(f::kPassword.width, ' ');
  h.reference = std::to_string(reference);
  h.blocks = std::to_string(blocks);
  h.conference = conference;
  h.logical_number = state.logical_number++;
  return h;
}

// One block for the header plus the text rounded up. With 128-byte blocks, 0 bytes of text give 1,
// 128 give 2 and 129 give 3.
uint32_t block_count(uint64_t n) { return uint32_t(1 + (n + kQwkBlockSize - 1) / kQwkBlockSize); }

// Appends `text` with its CRs made 0xE3 (memchr finds them a vector at a time).
void append_qwk_lines(std::string& record, std::string_view text) {
  const size_t at = record.size();
  record.append(text);
  char* p = record.data() + at;
  char* const end = record.data() + record.size();
  while ((p = static_cast<char*>(std::memchr(p, '\r', size_t(end - p)))) != nullptr) *p++ = char(kQwkLineEnd);
}

// The lead with the lines of the fields the header cuts in front of it, when the packet has them.
std::string full_lead(const run::PacketState& state, std::string_view to, std::string_view from, std::string_view subject,
                      std::string_view lead) {
  std::string out = state.long_fields ? long_field_lines(to_nul(to), to_nul(from), to_nul(subject)) : std::string();
  out += to_nul(lead);
  return out;
}

}  // namespace

MessagesStream::MessagesStream(const std::filesystem::path& path) {
  constexpr size_t kBufferSize = 64 * 1024;
  file_ = std::fopen(path.c_str(), "w+b");
  if (!file_) return;
  buffer_ = std::make_unique<char[]>(kBufferSize);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  // A seek makes the stream keep its position from here on; without one, every ftell asks the
  // system.
  std::fseek(file_, 0, SEEK_SET);
}

int MessagesStream::close() {
  if (!file_) return 0;
  const int r = std::fclose(file_);
  file_ = nullptr;
  buffer_.reset();
  return r;
}

uint32_t qwk_write_message(run::PacketState& state, const util::Clock& clock, std::FILE* out, char status,
                           uint16_t number, uint16_t date, uint16_t time, std::string_view to,
                           std::string_view from, std::string_view subject, uint16_t reference,
                           uint16_t conference, std::string_view text, std::string_view lead) {
  const std::string_view body = to_nul(text);
  const std::string full = full_lead(state, to, from, subject, lead);
  lead = full;

  util::DateStamp stamp;
  stamp.day_number = date;
  stamp.packed_time = time;
  util::datestamp_text(stamp, clock);
  char date_text[16];
  char time_text[16];
  std::snprintf(date_text, sizeof date_text, "%02d-%02d-%02d", stamp.month % 100, stamp.day % 100, stamp.year % 100);
  std::snprintf(time_text, sizeof time_text, "%02d:%02d", stamp.hour % 100, stamp.minute % 100);

  uint64_t n = uint64_t(lead.size()) + body.size();
  uint32_t blocks = block_count(n);
  state.next_block = decltype(state.next_block)(state.next_block + blocks);  // as wide as the state keeps it
  QwkBlock header = qwk_header_build(
      make_header(state, status, number, date_text, time_text, to, from, subject, reference, conference, blocks));
  // The record goes out in one write: header, lead, text and the padding of its last block.
  std::string record;
  record.reserve(size_t(blocks) * kQwkBlockSize);
  record.append(reinterpret_cast<const char*>(header.data()), header.size());
  record.append(lead);
  append_qwk_lines(record, body);
  if (const size_t rest = size_t(n % kQwkBlockSize); rest != 0) {
    record += char(kQwkLineEnd);
    record.append(kQwkBlockSize - rest - 1, ' ');
  }
  std::fwrite(record.data(), 1, record.size(), out);
  ++state.message_count;
  return blocks;
}

uint32_t qwk_write_streamed(run::PacketState& state, std::FILE* out, ReflowSource& source, char status,
                            uint32_t number, std::string_view date_text, std::string_view time_text,
                            std::string_view to, std::string_view from, std::string_view subject,
                            uint16_t reference, uint16_t conference, std::string_view lead) {
  const std::string full = full_lead(state, to, from, subject, lead);
  lead = full;
  // The record is gathered in memory, its header's place held, and goes out in one write; only
  // a text too long for that goes out as it comes, its header then written back over the place.
  std::string record;
  // Room for the header, the lead, the text as the source foresees it and the last block's
  // padding, so that the record is not moved while it grows.
  record.reserve(2 * kQwkBlockSize + lead.size() + std::min(source.size_hint(), kReflowSpillAt));
  record.assign(kQwkBlockSize, '\0');
  record.append(lead);
  bool spilled = false;
  const uint32_t t = qwk_reflow_into(source, record, out, kReflowSpillAt, spilled);

  uint64_t n = uint64_t(lead.size()) + t;
  uint32_t blocks = block_count(n);
  state.next_block = decltype(state.next_block)(state.next_block + blocks);  // as wide as the state keeps it
  QwkBlock header = qwk_header_build(
      make_header(state, status, number, date_text, time_text, to, from, subject, reference, conference, blocks));
  if (const size_t rest = size_t(n % kQwkBlockSize); rest != 0) {
    record += char(kQwkLineEnd);
    record.append(kQwkBlockSize - rest - 1, ' ');
  }
  if (!spilled) {
    std::memcpy(record.data(), header.data(), header.size());
    std::fwrite(record.data(), 1, record.size(), out);
  } else {
    std::fwrite(record.data(), 1, record.size(), out);
    const long end_at = std::ftell(out);
    std::fseek(out, end_at - long(blocks) * long(kQwkBlockSize), SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), out);
    std::fseek(out, end_at, SEEK_SET);
  }
  ++state.message_count;
  return blocks;
}

}  // namespace qwk
