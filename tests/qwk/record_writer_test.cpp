// The record writer: header fields, block counts, pads and the packet's counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qwk/banner.h"
#include "qwk/qwk_header.h"
#include "qwk/record_writer.h"
#include "util/datestamp.h"
#include "tests/support/files.h"

namespace {

// Writes messages behind a 128-byte banner into a temporary file and reads the records back at
// their header offsets. A record is one header block and its text, filled up to whole 128-byte
// blocks with one 0xE3 and then spaces. The fixture's packet state carries block position, message
// count and logical number from one write to the next. The same block cases also go through the
// streamed writer, which must give identical bytes. The last tests cover the lines for long fields
// and the buffered stream behind messages.dat.
const std::string E3 = "\xe3";

// Takes the current position as the file's length, so the stream must stand at its end on entry.
// The last seek puts it back there, so the next record goes behind those just read.
std::string file_bytes(std::FILE* f) {
  std::fflush(f);
  long end = std::ftell(f);
  std::string out(size_t(end), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fseek(f, end, SEEK_SET);
  return out;
}

std::string field(const std::string& block, size_t offset, size_t width) { return block.substr(offset, width); }

class RecordWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    out = std::tmpfile();
    // The banner takes up block 1, so the first record starts at block 2 and record() skips 128
    // bytes.
    ASSERT_TRUE(qwk::qwk_write_banner(out));
  }
  void TearDown() override { std::fclose(out); }

  uint32_t write(const std::string& text, const std::string& lead = "", const std::string& to = "joe user",
                 const std::string& from = "Sysop", const std::string& subject = "Hello") {
    // The fixed values come back in the header checks: '+' at offset 0, 42 at 1, 7 at 108 and 3 in
    // the two bytes at 123.
    return qwk::qwk_write_message(state, clock, out, '+', 42, util::day_number_of(2025, 12, 22),
                                  util::packed_time_of(10, 40), to, from, subject, 7, 3, text, lead);
  }
  // The bytes written after the banner.
  std::string record() { return file_bytes(out).substr(128); }

  std::FILE* out = nullptr;
  run::PacketState state;
  util::VirtualClock clock{1766400000000};
};

struct BlockCase {
  const char* name;
  std::string lead;
  std::string text;
  // Includes the header block, so an empty text gives 1.
  uint32_t blocks;
  std::string tail;  // the record's expected last bytes
};

class BlockCount : public RecordWriter, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockCount, TextAndPadFillWholeBlocks) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(write(c.text, c.lead), c.blocks);
  std::string r = record();
  ASSERT_EQ(r.size(), 128u * c.blocks);
  // The count stands left-aligned in six columns: 548 is followed by three spaces.
  EXPECT_EQ(field(r, 116, 6), (std::to_string(c.blocks) + "     ").substr(0, 6));
  EXPECT_EQ(r.substr(128, c.lead.size()), c.lead);
  EXPECT_EQ(r.substr(r.size() - c.tail.size()), c.tail);
  EXPECT_EQ(state.next_block, 2 + c.blocks);
}

// The cases sit around the block edge. A lead of 1 and 127 characters fill one block exactly and
// get no pad; 1 and 128 make 129 bytes, so 0xE3 and 126 spaces fill the second block, 3 with the
// header. The longest has 70,001 bytes: 546 full blocks hold 69,888, the other 113 need a pad of
// 15, and 547 text blocks plus the header make 548.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCount,
    ::testing::Values(BlockCase{"empty", "", "", 1, std::string("\xe1\x03\x00\x01\x00 ", 6)},
                      BlockCase{"one_byte", "", "x", 2, "x" + E3 + std::string(126, ' ')},
                      BlockCase{"bytes127", "", std::string(127, 'a'), 2, "a" + E3},
                      BlockCase{"bytes128_with_lead", E3, std::string(127, 'a'), 2, std::string(127, 'a')},
                      BlockCase{"bytes129", E3, std::string(128, 'a'), 3, "a" + E3 + std::string(126, ' ')},
                      BlockCase{"bytes256", "", std::string(256, 'b'), 3, std::string(128, 'b')},
                      BlockCase{"lead_only", E3, "", 2, E3 + E3 + std::string(126, ' ')},
                      // Longer than the streamed writer gathers in memory: its header goes back.
                      BlockCase{"longer_than_one_write", E3, std::string(70000, 'c'), 548,
                                "c" + E3 + std::string(14, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordWriter, FillsTheHeaderFields) {
  write("Hi\r", "", "joe user", "a sender name of thirty chars", "Subject Keeps Its Case, but is cut");
  std::string r = record();
  EXPECT_EQ(r[0], '+');
  EXPECT_EQ(field(r, 1, 7), "42     ");
  EXPECT_EQ(field(r, 8, 8), "12-22-25");
  EXPECT_EQ(field(r, 16, 5), "10:40");
  EXPECT_EQ(field(r, 21, 25), "JOE USER" + std::string(17, ' '));
  // Names are put in capitals and cut to 25 characters; the subject is cut the same way but keeps
  // its case.
  EXPECT_EQ(field(r, 46, 25), "A SENDER NAME OF THIRTY C");
  EXPECT_EQ(field(r, 71, 25), "Subject Keeps Its Case, b");
  EXPECT_EQ(field(r, 96, 12), std::string(12, ' '));
  EXPECT_EQ(field(r, 108, 8), "7       ");
  EXPECT_EQ(field(r, 116, 6), "2     ");
  // The byte 0xE1, then conference 3 and logical number 1 as 16-bit numbers with the low byte
  // first, then a blank.
  EXPECT_EQ(field(r, 122, 6), std::string("\xe1\x03\x00\x01\x00 ", 6));
  EXPECT_EQ(r.substr(128, 3), "Hi" + E3);
}

TEST_F(RecordWriter, TurnsCarriageReturnsIntoLineEndsAndKeepsLineFeeds) {
  write(std::string("one\r\ntwo\rthree\0hidden", 21), "");
  // The NUL ends the text, so "hidden" is lost. The 0xE3 after "three" is therefore the start of
  // the pad and not a line end.
  EXPECT_EQ(record().substr(128, 16), "one" + E3 + "\ntwo" + E3 + "three" + E3 + " ");
}

TEST_F(RecordWriter, DayZeroStandsForNow) {
  clock.set_ms(1766400000000);  // 22 December 2025 10:40 UTC
  // The expected fields come from the clock's local time, so the test holds in whatever time zone
  // it runs.
  std::tm now = clock.local_time();
  qwk::qwk_write_message(state, clock, out, ' ', 1, 0, 0, "a", "b", "c", 0, 1, "", "");
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", now.tm_mon + 1, now.tm_mday, now.tm_year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d", now.tm_hour, now.tm_min);
  std::string r = record();
  EXPECT_EQ(field(r, 8, 8), date);
  EXPECT_EQ(field(r, 16, 5), time);
}

TEST_F(RecordWriter, CountsMessagesAndNumbersThemInOrder) {
  write("first\r");
  write(std::string(300, 'x'));
  write("");
  EXPECT_EQ(state.message_count, 3);
  EXPECT_EQ(state.logical_number, 4);
  // The first free block is 2; the three records take 2, 4 (300 bytes need 3 text blocks) and 1,
  // which makes 9.
  EXPECT_EQ(state.next_block, 2 + 2 + 4 + 1);
  std::string r = record();
  ASSERT_EQ(r.size(), 128u * 7);
  EXPECT_EQ(uint8_t(r[125]), 1);
  EXPECT_EQ(uint8_t(r[2 * 128 + 125]), 2);  // the second header follows the first record's 2 blocks
  EXPECT_EQ(uint8_t(r[6 * 128 + 125]), 3);
}

// The streamed writer makes the same record from the same bytes, header last.
TEST_P(BlockCount, StreamedWriterMakesTheSameRecord) {
  const BlockCase& c = GetParam();
  write(c.text, c.lead);
  std::string expect = record();

  std::FILE* streamed = std::tmpfile();
  ASSERT_TRUE(qwk::qwk_write_banner(streamed));
  // A state of its own starts from the same counters as the fixture's, so both records get logical
  // number 1 and can be compared whole.
  run::PacketState s;
  // The streamed writer reflows its text, but the cases hold no space to break at, so their bytes
  // come out unchanged.
  qwk::MemoryReflowSource src(qwk::ReflowVariant::stored_message, c.text);
  EXPECT_EQ(qwk::qwk_write_streamed(s, streamed, src, '+', 42, "12-22-25", "10:40", "joe user", "Sysop", "Hello", 7,
                                    3, c.lead),
            c.blocks);
  EXPECT_EQ(std::ftell(streamed), long(128 + expect.size()));  // left at the end, ready for the next
  EXPECT_EQ(file_bytes(streamed).substr(128), expect);
  EXPECT_EQ(s.next_block, state.next_block);
  EXPECT_EQ(s.message_count, 1);
  EXPECT_EQ(s.logical_number, 2);
  std::fclose(streamed);
}

TEST_F(RecordWriter, StreamedBlockCountIsThatOfTheReflowedText) {
  // 170 characters of words and a line end: reflowed to 79 + E3, 79 + E3 and 11 + E3 bytes.
  std::string text;
  for (int i = 0; i < 34; ++i) text += "word ";
  text += "\r";
  qwk::MemoryReflowSource src(qwk::ReflowVariant::squish, "\x01MSGID: 1:2/3 1\r" + text);
  // The control line is dropped. The lead and 171 reflowed bytes make 172, which fill two text
  // blocks with the pad, so the count is 3 with the header.
  EXPECT_EQ(qwk::qwk_write_streamed(state, out, src, ' ', 9, "01-02-03", "04:05", "All", "Me", "Re: x", 0, 65, E3), 3u);
  std::string r = record();
  ASSERT_EQ(r.size(), 3u * 128);
  EXPECT_EQ(field(r, 116, 6), "3     ");
  EXPECT_EQ(r.substr(128, 1), E3);
  std::string body = r.substr(129, 80 + 80 + 11);
  EXPECT_EQ(body.substr(79, 1), E3);
  EXPECT_EQ(body.substr(159, 1), E3);
  EXPECT_EQ(body.substr(160), "word word " + E3);
  EXPECT_EQ(r.substr(129 + 171, 2), E3 + " ");  // the pad
}

}  // namespace

namespace {

// A QWKE packet gives the fields the header cuts whole on lines before the lead; a plain one and
// fields that fit give none.
TEST_F(RecordWriter, LongFieldsStartTheText) {
  // Both are longer than the 25 characters a header field holds: 30 and 60.
  const std::string to(30, 't'), subject = "Re: " + std::string(56, 's');
  state.long_fields = true;
  write("Body" + std::string(1, '\r'), "Lead" + E3, to, "Sysop", subject);
  std::string r = record();
  EXPECT_EQ(field(r, 21, 25), std::string(25, 'T'));  // the header keeps its cut fields
  EXPECT_EQ(field(r, 71, 25), subject.substr(0, 25));
  // The 0xE3 on its own is an empty line that parts the field lines from the lead. Together they
  // take 35 + 70 + 1 + 5 + 5 = 116 bytes, so one text block is still enough.
  EXPECT_EQ(r.substr(128, 128).substr(0, 4 + 30 + 1 + 9 + 60 + 1 + 1 + 5 + 5),
            "To: " + to + E3 + "Subject: " + subject + E3 + E3 + "Lead" + E3 + "Body" + E3);
  EXPECT_EQ(field(r, 116, 6), "2     ");

  const size_t before = file_bytes(out).size();
  // A name of exactly 25 characters fits and gets no line; the sender's 26 are one too many, so
  // the text starts with "From: ".
  write("Body\r", "", std::string(25, 'x'), std::string(26, 'f'), "Short");
  r = file_bytes(out).substr(before);
  EXPECT_EQ(r.substr(128, 18), "From: " + std::string(26, 'f').substr(0, 12));

  state.long_fields = false;
  const size_t plain = file_bytes(out).size();
  write("Body\r", "", to, "Sysop", subject);
  EXPECT_EQ(file_bytes(out).substr(plain + 128, 5), "Body" + E3);
}

// messages.dat's stream keeps 64 KiB before it writes (a stream given no buffer of its own keeps
// a page), tells its position as it goes, and is closed with its buffer.
TEST(MessagesStream, KeepsSixtyFourKibibytesAndTellsWhereItIs) {
  testing_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "messages.dat";
  qwk::MessagesStream messages(path);
  std::FILE* out = messages.get();
  ASSERT_NE(out, nullptr);
  // 19 blocks of 128 bytes; twenty such records stay below the 65,536 bytes of the buffer.
  const std::string record(2432, 'x');
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(std::ftell(out), long(i) * long(record.size()));
    ASSERT_EQ(std::fwrite(record.data(), 1, record.size(), out), record.size());
  }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // 48,640 bytes, all still in the buffer
  // Going back to an earlier block and then to the end is what a writer that puts its header last
  // needs; the position must be right after the seek too.
  std::fseek(out, 128, SEEK_SET);
  EXPECT_EQ(std::ftell(out), 128);
  std::fseek(out, 0, SEEK_END);
  ASSERT_EQ(messages.close(), 0);
  EXPECT_EQ(messages.get(), nullptr);
  EXPECT_EQ(testing_support::read_file(path), std::string(20 * record.size(), 'x'));
  // A file that cannot be opened shows as a null stream, so callers have to check get() before
  // they write.
  EXPECT_EQ(qwk::MessagesStream(dir.path() / "no such folder" / "messages.dat").get(), nullptr);
}

}  // namespace
