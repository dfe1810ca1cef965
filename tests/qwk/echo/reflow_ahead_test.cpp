// Squish texts reflowed on a thread: each text's QWK text is the reflow's own, handed back in the
// order the texts came, however far the door lags behind or stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwk/reflow.h"
#include "qwk/reflow_ahead.h"

namespace {

std::string reflowed(const std::string& text) {
  qwk::TextViewReflowSource source(qwk::ReflowVariant::squish, text);
  std::string out;
  bool spilled = false;
  qwk::qwk_reflow_into(source, out, nullptr, std::string::npos, spilled);
  return out;
}

// Texts of every kind the reflow treats apart: empty, kludges, long unbroken lines, soft returns,
// each different from the one before.
std::vector<std::string> texts(size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string t = "\x01MSGID: 1:2/3 " + std::to_string(i) + "\r";
    switch (i % 4) {
      case 0: t.clear(); break;
      case 1: for (size_t w = 0; w < 40 + i % 37; ++w) t += "word" + std::to_string(w) + " "; break;
      case 2: t += std::string(100 + i % 90, 'x') + "\r\n\x8dtail\r"; break;
      case 3: t += "line\r\x01SEEN-BY: 1/2\rend"; break;
    }
    out.push_back(std::move(t));
  }
  return out;
}

TEST(ReflowAhead, GivesEachTextsReflowInOrderWhateverTheDoorsLag) {
  const std::vector<std::string> all = texts(600);
  for (size_t lag : {size_t(0), size_t(1), size_t(50), size_t(600)}) {
    qwk::ReflowAhead ahead(qwk::ReflowVariant::squish);
    std::vector<uint64_t> tickets;
    size_t taken = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      tickets.push_back(ahead.post(all[i]));
      EXPECT_EQ(tickets.back(), i);
      for (; taken + lag <= i && taken < all.size(); ++taken) {
        const std::string* out = ahead.take(tickets[taken]);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(*out, reflowed(all[taken])) << "lag " << lag << ", text " << taken;
      }
    }
    for (; taken < all.size(); ++taken) {
      const std::string* out = ahead.take(tickets[taken]);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(*out, reflowed(all[taken])) << "lag " << lag << ", text " << taken;
    }
  }
}

TEST(ReflowAhead, ALongTextIsLeftToTheDoorAndTicketsMaySkip) {
  const std::string shorter = "short\r", longer(qwk::ReflowAhead::kMaxText + 1, 'y'), last = "last\r";
  qwk::ReflowAhead ahead(qwk::ReflowVariant::squish);
  const uint64_t a = ahead.post(shorter), b = ahead.post(longer), c = ahead.post(last);
  ASSERT_NE(ahead.take(a), nullptr);
  EXPECT_EQ(ahead.take(b), nullptr);  // the door reflows it at its turn
  const std::string* out = ahead.take(c);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, reflowed(last));
}

TEST(ReflowAhead, StoppedWithTextsNotTakenLetsThemGoAndStillAnswers) {
  const std::vector<std::string> all = texts(200);
  qwk::ReflowAhead ahead(qwk::ReflowVariant::squish);
  for (const std::string& t : all) ahead.post(t);
  ahead.stop();  // the caller stopped: the texts may go from here on
  // A take after the stop still answers, reflowing on the caller's thread.
  const std::string* out = ahead.take(3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, reflowed(all[3]));
}

}  // namespace
