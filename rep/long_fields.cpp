#include "rep/long_fields.h"

#include <charconv>
#include <cstring>
#include <strings.h>
#include <vector>

#include "rep/dispatch.h"
#include "run/door.h"

namespace rep {
namespace {

constexpr char kLineEnd = char(0xE3);
constexpr size_t kBlock = 128;
// The lines are looked for in the first blocks of the text only: three lines of the widest
// fields fit in four.
constexpr long kPeekBlocks = 8;

// The value of `line` when it is a line with `label` ("To:"), else nullopt.
std::optional<std::string> labelled(std::string_view line, const char* label) {
  const size_t n = std::strlen(label);
  if (line.size() < n || strncasecmp(line.data(), label, n) != 0) return std::nullopt;
  std::string_view value = line.substr(n);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

void put_field(char* slot, const std::string& value) {
  const size_t n = std::min(value.size(), kReplyFieldMax);
  std::memcpy(slot, value.data(), n);
  slot[n] = '\0';
}

}  // namespace

LongFields parse_long_fields(std::string_view text) {
  LongFields f;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(kLineEnd, at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view bare = line;
    while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
    if (bare.empty()) {
      if (f.to || f.from || f.subject) f.length = next;  // the empty line after them goes with them
      break;
    }
    struct Label {
      const char* text;
      std::optional<std::string>* field;
    };
    const Label labels[] = {{"To:", &f.to}, {"From:", &f.from}, {"Subject:", &f.subject}};
    bool taken = false;
    for (const Label& l : labels) {
      if (*l.field) continue;  // each once: a second one is text
      if (auto value = labelled(bare, l.text)) {
        *l.field = std::move(value);
        taken = true;
        break;
      }
    }
    if (!taken) break;
    f.length = next;
    at = next;
  }
  return f;
}

std::optional<std::string> take_long_fields(run::Door& d, ReplyHeader& h, std::FILE* file) {
  const long text_start = std::ftell(file);
  const long text_blocks = rep_blocks(h) - 1;
  std::vector<std::string> peeked;
  char work[kBlockBuffer];
  for (long j = 0; j < text_blocks && j < kPeekBlocks; ++j) {
    if (!rep_read_block(file, work)) break;
    peeked.emplace_back(work, kBlock);
  }
  std::string raw;
  for (const std::string& b : peeked) raw += b;
  const LongFields f = parse_long_fields(raw);
  if (f.length == 0) {
    std::fseek(file, text_start, SEEK_SET);
    return std::nullopt;
  }
  if (f.to) put_field(h.to, *f.to);
  if (f.subject) put_field(h.subject, *f.subject);
  // Only a network-status member posts under the name his header gives; anyone else's replies
  // carry his own name whatever the lines say.
  if (f.from && d.net_status_member) put_field(h.from, *f.from);

  // The text left runs on from where the lines end, as the reader wrote it, in blocks again: only
  // its last block is padded.
  std::string out = raw.substr(f.length);
  for (long j = long(peeked.size()); j < text_blocks; ++j) {
    if (!rep_read_block(file, work)) break;
    out.append(work, kBlock);
  }
  const long count = long((out.size() + kBlock - 1) / kBlock);
  out.resize(size_t(count) * kBlock, ' ');
  // The text left is never longer than the text was, so its count (the header block included)
  // is at most the header's own, which came from the six digits of the field.
  const auto written = std::to_chars(h.blocks, h.blocks + sizeof h.blocks - 1, count + 1);
  *written.ptr = '\0';
  return out;
}

}  // namespace rep
