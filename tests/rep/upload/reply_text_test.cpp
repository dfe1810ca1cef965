// A reply's text as its blocks hold it: every character kept, a blank at a block's end too, and
// only the padding at the text's end dropped, for every destination; the text limits cut a text
// at the limit and say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>

#include "tests/support/echo_board.h"
#include "rep/reply_text.h"

namespace {

using namespace echo_post_test;
using upload_test::pad_block;

struct Layout {
  const char* name;
  std::vector<std::string> blocks;  // each as it stands, 128 bytes
  long count;                       // the header's block count; 0: the blocks and the header
  std::string text;
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

// What the reader hands out for blocks laid out as in the reply file, with another block after
// them unless the count runs past them; `behind` is where it left the file.
std::string read_all(const std::vector<std::string>& blocks, long count, long& behind) {
  std::string bytes;
  for (const std::string& b : blocks) bytes += b;
  if (count - 1 <= long(blocks.size())) bytes += pad_block("AFTER");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fmemopen(bytes.data(), bytes.size(), "rb"), std::fclose);
  std::string text;
  rep::ReplyTextReader reader(f.get(), count);
  for (std::string piece; reader.next(piece);) text += piece;
  behind = std::ftell(f.get());
  return text;
}

class BlockLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(BlockLayouts, KeepEveryCharacterButThePadding) {
  const Layout& c = GetParam();
  const long count = c.count ? c.count : long(c.blocks.size()) + 1;
  long behind = 0;
  EXPECT_EQ(read_all(c.blocks, count, behind), c.text);
  // The file is left behind the reply's last text block (or at its end).
  EXPECT_EQ(behind, std::min<long>(count - 1, long(c.blocks.size())) * 128);
}

const std::string kA(127, 'a');

INSTANTIATE_TEST_SUITE_P(
    Reply, BlockLayouts,
    ::testing::Values(
        // A line breaks between two words at the block's last byte.
        Layout{"BlankAtTheBlocksEnd", {kA + " ", pad_block("the board\xE3")}, 0, kA + " the board\r"},
        Layout{"BlanksBothSidesOfTheBoundary", {std::string(125, 'a') + "   ", pad_block("  b\xE3")}, 0,
               std::string(125, 'a') + "     b\r"},
        // A whole block of blanks inside the text is text.
        Layout{"BlankBlockInside", {pad_block("x"), std::string(128, ' '), pad_block("y\xE3")}, 0,
               "x" + std::string(127 + 128, ' ') + "y\r"},
        Layout{"LastBlockPadded", {pad_block("one\xE3two\xE3")}, 0, "one\rtwo\r"},
        // A last line without its line end loses its blanks: they cannot be told from the padding.
        Layout{"LastLineWithoutLineEnd", {pad_block("end   ")}, 0, "end"},
        // A reader that adds a block of blanks: padding, with the blanks before it.
        Layout{"PaddingBlockAtTheEnd", {kA + " ", std::string(128, ' ')}, 0, kA},
        Layout{"BlanksOnly", {std::string(128, ' '), std::string(128, ' ')}, 0, ""},
        // A NUL ends its block's text; the next block goes on with the text.
        Layout{"NulEndsItsBlock", {pad_block(std::string("abc \0xyz", 8)), pad_block("def")}, 0, "abc def"},
        Layout{"NulPadding", {std::string("end\xE3", 4) + std::string(124, '\0')}, 0, "end\r"},
        Layout{"NoTextBlocks", {}, 1, ""},
        // The file ends before the count: the text read so far, without its padding.
        Layout{"FileEndsFirst", {kA + " ", pad_block("tail")}, 9, kA + " tail"}),
    [](const auto& info) { return std::string(info.param.name); });

// The blank at the end of a block stays, whatever the reply's destination.
class EveryDestination : public EchoBoard {
 protected:
  board::MailStore& mail() { return *h.host().mail(); }
};

TEST_F(EveryDestination, KeepsTheBlankAtABlocksEnd) {
  mail().set_folder(0, "General");
  h.host().core().publish_folders(mail().folders());
  start();
  // "a reply to" ends block 1 with its blank, "the board" begins block 2.
  const std::string head(128 - std::string("a reply to ").size(), 'w');
  const std::string text = head + "a reply to the board" + kE;
  const std::string stored = head + "a reply to the board\r";
  Reply email = reply(0, "e-mail", text, '+');
  Reply comment = reply(3, "comment", text, '~');
  Reply folder = reply(1, "folder", text);
  Reply msg = reply(65, "msg", text);
  Reply squish = reply(69, "squish", text);
  ASSERT_EQ(post({email, comment, folder, msg, squish}), rep::Dispatch::done);

  const auto letters = mail().list_email("");
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_EQ(letters[0].text, stored);
  EXPECT_EQ(letters[1].text, stored);
  const auto threads = mail().list_threads(0);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(mail().read_text(threads[0].posts[0].text_position).value_or(""), stored);
  EXPECT_NE(read_file(area("msga") / "2.msg").find(stored), std::string::npos);
  EXPECT_NE(read_file(area("sq") / "base.sqd").find(stored), std::string::npos);
  EXPECT_EQ(screen().find("was cut"), std::string::npos) << screen();
}

}  // namespace
