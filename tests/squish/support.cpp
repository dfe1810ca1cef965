/*
 * Puts small Squish messages together for the kit's tests and takes them through its message
 * calls. A header and a patterned text go into an area piece by piece, and read_text collects a
 * message's text again from an open message. Tests on the real base work on a copy in their own
 * folder. All kit calls here work on an area or message that the caller has opened, except for the
 * message post opens itself.
 */
#include "support.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kit_test {

std::string fixture_dir() {
  fs::path d = SQUISH_FIXTURE_DIR;
  return fs::exists(d / (std::string(kFixtureName) + ".sqd")) ? d.string() : std::string();
}

// Needs fixture_dir() to be non-empty, as copy_file throws for a source that is not there. The
// extensions are appended, since replace_extension would cut ".chainik" off the name.
std::string copy_fixture(const TempDir& dir) {
  fs::path src = fs::path(fixture_dir()) / kFixtureName;
  std::string stem = dir.stem(kFixtureName);
  for (const char* ext : {".sqd", ".sqi"}) {
    fs::copy_file(src.string() + ext, stem + ext, fs::copy_options::overwrite_existing);
    // copy_file carries the source's mode over, so a read-only fixture would give a base that
    // cannot be written.
    fs::permissions(stem + ext, fs::perms::owner_read | fs::perms::owner_write);
  }
  return stem;
}

squish::MessageHeader header(const std::string& from, const std::string& to, const std::string& subject,
                           uint32_t attributes) {
  squish::MessageHeader h;
  h.attributes = attributes;
  // At most size - 1 bytes are copied, so a longer name is cut and the field's last byte is left
  // as it was.
  std::strncpy(h.from, from.c_str(), sizeof h.from - 1);
  std::strncpy(h.to, to.c_str(), sizeof h.to - 1);
  std::strncpy(h.subject, subject.c_str(), sizeof h.subject - 1);
  h.orig = {2, 5020, 9999, 0};
  h.date_written = h.date_arrived = {0x582F, 0x645C};
  return h;
}

// The first write carries header, control and total length, the later ones only text. With 300
// bytes and a piece of 128 these are 128, 128 and 44. `piece` must be above 0 or the loop never
// advances; each failing step has its own negative answer.
int post(squish::KitArea* area, const squish::MessageHeader& h, const std::string& text, size_t piece,
         const std::string& control) {
  squish::KitMessage* m = squish::open_message(area, squish::kMessageCreate, 0);
  if (!m) return -2;
  // One more than the bytes the loop sends.
  uint32_t total = uint32_t(text.size() + 1);
  if (squish::write_message(m, 0, &h, nullptr, 0, total, uint32_t(control.size()),
                          control.empty() ? nullptr : control.data()) != 0)
    return -3;
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t n = std::min(piece, text.size() - at);
    if (squish::write_message(m, 1, nullptr, text.data() + at, uint32_t(n), total, 0, nullptr) != 0) return -4;
  }
  return squish::close_message(m);
}

std::string read_text(squish::KitMessage* m, std::vector<size_t>* piece_sizes) {
  std::string out;
  char buf[1024];
  while (out.size() < squish::message_text_length(m)) {
    int32_t n = squish::read_message(m, nullptr, uint32_t(out.size()), sizeof buf, buf, 0, nullptr);
    // Ends the loop when a read brings nothing, even if the stated length is not reached.
    if (n <= 0) break;
    if (piece_sizes) piece_sizes->push_back(size_t(n));
    out.append(buf, size_t(n));
  }
  return out;
}

std::string pattern_text(size_t n, unsigned seed) {
  std::string s(n, ' ');
  // With seed 0 the text begins A, H, O; every 61st byte is a CR, and the whole pattern repeats
  // only after 26 * 61 = 1586 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 61 == 60 ? '\r' : 'A' + (i * 7 + seed) % 26);
  return s;
}

Msg make_msg(const std::string& to, const std::string& text, const std::string& control) {
  Msg m;
  squish::set_field_text(m.xmsg.from, "Test Sender");
  squish::set_field_text(m.xmsg.to, to);
  squish::set_field_text(m.xmsg.subject, "subject");
  m.control.assign(control.begin(), control.end());
  m.text.assign(text.begin(), text.end());
  return m;
}

}  // namespace kit_test
