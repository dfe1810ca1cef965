/*
 * Lets the packet return to where it stood before a message. mark_message saves the counters, the
 * file offset and the journal's length; the caller then writes, and admit_message either counts
 * what was added or has take_back cut the files and restore the counters. A mark serves only until
 * a later fresh mark clears the journal it measures.
 */
#include "qwk/message_admit.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "run/door.h"

namespace qwk {
namespace {

constexpr uint64_t kIndexEntry = 5;
constexpr uint64_t kArchiveRecords = 4096;  // control.dat and the archive's headers and directory

}  // namespace

WriteMark mark_message(run::PacketState& packet, std::FILE* out, bool fresh) {
  run::PacketState& p = packet;
  if (fresh) p.index_journal.clear();
  WriteMark m;
  m.offset = std::ftell(out);
  m.next_block = p.next_block;
  m.message_count = p.message_count;
  m.logical_number = p.logical_number;
  // A length, not a copy: entries journaled after this point belong to what is written next.
  m.journal = p.index_journal.size();
  m.any_output = p.any_output;
  m.counted = p.cut.messages();
  m.packed = p.cut.packed_bytes();
  return m;
}

bool admit_message(run::Door& d, std::FILE* out, const WriteMark& mark, bool never_cut) {
  run::PacketCut& cut = d.packet.cut;
  // Without limits nothing is measured or counted.
  if (!cut.on()) return true;
  uint64_t bytes = 0;
  if (cut.limits().size_kb != 0) {
    // The message's bytes are read back as they lie in messages.dat and packed on their own.
    std::fflush(out);
    // With the mark at 1280 and the end now at 1664, the 384 bytes between are read.
    const long end = std::ftell(out);
    std::vector<uint8_t> written(size_t(end > mark.offset ? end - mark.offset : 0));
    size_t got = 0;
    while (got < written.size()) {
      ssize_t n = ::pread(fileno(out), written.data() + got, written.size() - got, off_t(mark.offset) + off_t(got));
      if (n <= 0) break;
      got += size_t(n);
    }
    // Index entries are added at full size: two of them add 10 bytes to the packed text.
    bytes = cut.packed_size(written.data(), got) + kIndexEntry * (d.packet.index_journal.size() - mark.journal);
  }
  if (cut.count(bytes, never_cut)) return true;
  take_back(d.packet, out, mark);
  return false;
}

void take_back(run::PacketState& packet, std::FILE* out, const WriteMark& mark) {
  run::PacketState& p = packet;
  std::fflush(out);
  // The buffer was flushed first, or its bytes would reach the file after the cut.
  if (::ftruncate(fileno(out), off_t(mark.offset)) != 0) p.note_failed_write("qwk\\messages.dat");
  std::fseek(out, mark.offset, SEEK_SET);
  p.next_block = mark.next_block;
  p.message_count = mark.message_count;
  p.logical_number = mark.logical_number;
  p.any_output = mark.any_output;
  p.cut.restore_counts(mark.counted, mark.packed);
  // Newest first: a journal of 7 and a mark of 5 take one entry off the tail of each of the last
  // two files named.
  while (p.index_journal.size() > mark.journal) {
    if (!p.index_files.drop_tail(*p.index_journal.back(), kIndexEntry)) p.note_failed_write(*p.index_journal.back());
    p.index_journal.pop_back();
  }
}

uint64_t fixed_files_reserve(host::DoorIo d) {
  uint64_t total = kArchiveRecords;
  for (const char* name : {"door.id", "welcome.txt", "hello.txt", "goodbye.txt"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(d.fs.resolve(name), ec);
    // A greeting that does not exist adds nothing.
    if (!ec) total += size;
  }
  return total;
}

}  // namespace qwk
