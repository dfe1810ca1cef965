// Collecting the host's e-mail and folder messages into messages.dat through the data service.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "qwk/collect_mail.h"
#include "qwk/qwk_header.h"
#include "util/datestamp.h"

using testing_support::DoorHarness;
using testing_support::read_file;

namespace {

struct Record {
  qwk::QwkHeader header;
  std::string text;  // lead line and text, without the pad
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<Record> records(const std::string& dat) {
  std::vector<Record> out;
  for (size_t at = 0; at + 128 <= dat.size();) {
    Record r;
    r.header = qwk::qwk_header_parse(reinterpret_cast<const uint8_t*>(dat.data() + at));
    size_t blocks = std::stoul(r.header.blocks);
    r.text = dat.substr(at + 128, (blocks - 1) * 128);
    r.text = trimmed(r.text);
    if (!r.text.empty() && static_cast<unsigned char>(r.text.back()) == 0xE3) r.text.pop_back();  // the pad
    out.push_back(r);
    at += blocks * 128;
  }
  return out;
}

class Collect : public ::testing::Test {
 protected:
  Collect() : harness(host::kBuild70) {}
  run::Door& start() {
    // Folders named by the test become the host's before the door starts.
    harness.host().core().publish_folders(mail().folders());
    run::Door& d = harness.start();
    out = std::fopen((harness.workdir() / "qwk" / "messages.dat").c_str(), "w+b");
    return d;
  }
  std::vector<Record> written() {
    std::fflush(out);
    return records(read_file(harness.workdir() / "qwk" / "messages.dat"));
  }
  ~Collect() override {
    if (out) std::fclose(out);
  }
  board::MailStore& mail() { return *harness.host().mail(); }

  DoorHarness harness;
  std::FILE* out = nullptr;
};

board::Email email(const std::string& to, const std::string& subject, uint16_t state) {
  board::Email e;
  e.recipient = to;
  e.sender = "Anne Author";
  e.subject = subject;
  e.date = 46378;
  e.time = 9 * 128 + 30;
  e.state = state;
  e.text = "Hi\r" + subject + "\r";
  return e;
}

TEST_F(Collect, EmailOfTheCallerUntilTheRunEnds) {
  mail().add_email(email("Sysop", "new one", 1));
  mail().add_email(email("SYSOP", "already read", 0));
  mail().add_email(email("sysop", "notify me", 2));
  mail().add_email(email("Zed", "not mine", 1));
  run::Door& d = start();
  qwk::collect_email(d, out);
  auto recs = written();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].header.status, '+');
  EXPECT_EQ(trimmed(recs[0].header.to), "SYSOP");
  EXPECT_EQ(trimmed(recs[0].header.from), "ANNE AUTHOR");
  EXPECT_EQ(trimmed(recs[0].header.subject), "new one");
  EXPECT_EQ(recs[0].header.date, "12-22-26");
  EXPECT_EQ(recs[0].header.time, "09:30");
  EXPECT_EQ(recs[0].header.conference, 0);
  EXPECT_EQ(recs[0].text, "Private Email\xE3Hi\xE3new one\xE3");
  EXPECT_EQ(trimmed(recs[1].header.subject), "notify me");
  EXPECT_EQ(recs[1].header.logical_number, 2);
  EXPECT_EQ(d.packet.message_count, 2);
  EXPECT_TRUE(d.packet.any_output);
  d.packet.close_index_files();
  EXPECT_EQ(read_file(harness.workdir() / "qwk" / "personal.ndx").size(), 10u);
  EXPECT_EQ(read_file(harness.workdir() / "qwk" / "000.ndx").size(), 10u);
  EXPECT_NE(harness.host().screen().find("Collecting New Email\r\n2 New Email Records retrieved.\r\n"), std::string::npos);
}

// The e-mail comes several to a request from this host and one a request from a host without
// that: the same packet either way, long texts and a run longer than a page of them included.
TEST(CollectEmail, SeveralToARequestOrOneARequestGiveTheSamePacket) {
  auto collect = [](bool several) {
    DoorHarness harness(host::kBuild70);
    harness.options().own_folder_operations = several;
    board::MailStore& mail = *harness.host().mail();
    mail.add_email(email("Anne", "before", 1));
    for (int k = 0; k < 30; ++k) {
      board::Email e = email(k % 2 ? "SYSOP" : "Sysop", "mail " + std::to_string(k), uint16_t(k % 3));
      e.text = std::string(size_t(k * 400 + 1), char('a' + k % 26)) + "\r";
      if (k == 7) e.text = std::string(9000, 'L');
      mail.add_email(e);
    }
    mail.add_email(email("Zed", "not mine", 1));
    run::Door& d = harness.start();
    const auto path = harness.workdir() / "qwk" / "messages.dat";
    std::FILE* out = std::fopen(path.c_str(), "w+b");
    qwk::collect_email(d, out);
    std::fclose(out);
    return std::make_pair(read_file(path), d.packet.collected_email);
  };
  const auto together = collect(true), alone = collect(false);
  EXPECT_EQ(records(together.first).size(), 20u);  // state 0 is read already
  EXPECT_EQ(together.first, alone.first);
  EXPECT_EQ(together.second, alone.second);
}

TEST_F(Collect, FolderThreadsNewerThanTheScanTime) {
  harness.options().user.folder_skip = uint64_t(1) << 3;
  const uint16_t day = 46378, scan_at = 9 * 128 + 40, newest = 9 * 128 + 50;  // 09:40, 09:50
  auto text = [&](const std::string& t) { return *mail().store_text(t); };
  mail().set_folder(0, "General");
  mail().set_folder(3, "Skipped");
  board::Thread old_thread;  // three responses, only the third newer than the scan time
  old_thread.folder = 0;
  old_thread.number = 12;
  old_thread.subject = "Old thread";
  old_thread.date = day;
  old_thread.time = newest;
  old_thread.responses = 3;
  old_thread.posts = {board::Post{"\x80nonymous", day - 5, 1, text("opening\r")}, board::Post{"Bea", day - 4, 1, text("r1\r")},
                      board::Post{"Cy", day - 1, 1, text("r2\r")}, board::Post{"Dee", day, newest, text("r3\r")}};
  mail().add_thread(old_thread);
  board::Thread exact;  // its last post at exactly the scan time
  exact.folder = 0;
  exact.number = 13;
  exact.subject = "Exact";
  exact.date = day;
  exact.time = scan_at;
  exact.posts = {board::Post{"Eve", day, scan_at, text("x\r")}};
  mail().add_thread(exact);
  board::Thread skipped = exact;
  skipped.folder = 3;
  skipped.date = day + 1;
  mail().add_thread(skipped);
  board::Thread unnamed = skipped;
  unnamed.folder = 9;
  mail().add_thread(unnamed);

  run::Door& d = start();
  run::HighPointerRecord scan;
  scan.scan_date = day;
  scan.scan_time = scan_at;
  qwk::collect_folders(d, out, scan);
  auto recs = written();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(trimmed(recs[0].header.number), "12");
  EXPECT_EQ(trimmed(recs[0].header.reference), "0");
  EXPECT_EQ(trimmed(recs[0].header.from), "ANONYMOUS");
  EXPECT_EQ(trimmed(recs[0].header.to), "ALL");
  EXPECT_EQ(recs[0].header.status, ' ');
  EXPECT_EQ(recs[0].header.conference, 1);
  EXPECT_EQ(recs[0].text, "Message 12 Response 0\xE3opening\xE3");
  EXPECT_EQ(trimmed(recs[1].header.reference), "3");
  EXPECT_EQ(trimmed(recs[1].header.from), "DEE");
  EXPECT_EQ(recs[1].text, "Message 12 Response 3\xE3r3\xE3");
  // The stored scan time moved past the newest post collected.
  EXPECT_EQ(scan.scan_date, day);
  EXPECT_EQ(scan.scan_time, newest + 1);
  EXPECT_NE(harness.host().screen().find("\r\n2 New Message Base Records retrieved.\r\n"), std::string::npos);
}

// The folders' walk from a host that reads ahead what it asks next and from one without this
// host's own operations (every thread by first and next, a text a request): the same packet, the
// same screen (its dots come also at threads passed over) and the same scan time.  The board
// mixes old and new threads and responses, folders the caller skips, may not read or that have
// no name, a full thread, anonymous posts, and texts of which few fit in one request.
TEST(CollectFolders, FromAHostThatReadsAheadOrOneThatDoesNotGiveTheSamePacket) {
  const uint16_t day = 46378, since_time = 12 * 128;
  auto collect = [&](bool own_operations) {
    DoorHarness harness(host::kBuild70);
    harness.options().own_folder_operations = own_operations;
    harness.options().user.folder_skip = uint64_t(1) << 2;
    harness.options().user.folder_access = ~(uint64_t(1) << 3);
    board::MailStore& mail = *harness.host().mail();
    for (int f : {0, 1, 2, 3}) mail.set_folder(f, "Folder " + std::to_string(f));
    harness.host().core().publish_folders(mail.folders());
    for (int k = 0; k < 90; ++k) {
      const uint16_t folder = uint16_t(k % 5 == 4 ? 9 : k % 5);  // folder 9 has no name
      const int posts = k == 17 ? 100 : 1 + k % 7;
      board::Thread t;
      t.folder = folder;
      t.number = uint16_t(k + 1);
      t.subject = "Thread " + std::to_string(k);
      for (int j = 0; j < posts; ++j) {
        // Old threads, and new ones whose older responses are before the scan time.
        const uint16_t time = uint16_t(k % 3 == 0 ? since_time - 100 + j : since_time - 3 + j * 2 + k % 2);
        std::string author = j % 4 == 3 ? "\x80nonymous" : "Author " + std::to_string(j);
        const size_t size = k % 4 == 1 ? 5000 : size_t(1 + (k * 37 + j * 11) % 700);
        std::string text(size, char('a' + (k + j) % 26));
        t.posts.push_back(board::Post{author, day, time, *mail.store_text(text + "\r")});
      }
      t.responses = uint16_t(std::min(posts - 1, 99));
      t.date = day;
      t.time = t.posts.back().time;
      mail.add_thread(t);
    }
    run::Door& d = harness.start();
    const auto path = harness.workdir() / "qwk" / "messages.dat";
    std::FILE* out = std::fopen(path.c_str(), "w+b");
    run::HighPointerRecord scan;
    scan.scan_date = day;
    scan.scan_time = since_time;
    qwk::collect_folders(d, out, scan);
    std::fclose(out);
    return std::make_tuple(read_file(path), harness.host().screen(), scan.scan_date, scan.scan_time);
  };
  const auto ahead = collect(true), alone = collect(false);
  EXPECT_GT(records(std::get<0>(ahead)).size(), 60u);
  EXPECT_EQ(std::get<0>(ahead), std::get<0>(alone));
  EXPECT_EQ(std::get<1>(ahead), std::get<1>(alone));
  EXPECT_EQ(std::get<2>(ahead), std::get<2>(alone));
  EXPECT_EQ(std::get<3>(ahead), std::get<3>(alone));
}

TEST_F(Collect, ScanTimeOfAnEarlierDayMovesToTheNewDay) {
  mail().set_folder(0, "General");
  mail().post(0, std::nullopt, "Fay", "Hello", "text\r", 46380, 7 * 128);
  run::Door& d = start();
  run::HighPointerRecord scan;
  scan.scan_date = 46300;
  scan.scan_time = 1000;
  qwk::collect_folders(d, out, scan);
  EXPECT_EQ(scan.scan_date, 46380);
  EXPECT_EQ(scan.scan_time, 7 * 128 + 1);
  EXPECT_EQ(written().size(), 1u);
}

// The minute after the newest post carries into the hour and the day.
TEST_F(Collect, ScanTimeCarriesIntoTheHourAndTheDay) {
  mail().set_folder(0, "General");
  const uint16_t new_year = util::day_number_of(2026, 12, 31);
  run::Door& d = start();
  struct Case {
    uint16_t day, time;
    uint16_t stored_day, stored_time;
  };
  const Case cases[] = {
      {new_year, util::packed_time_of(21, 59), new_year, util::packed_time_of(22, 0)},
      {new_year, util::packed_time_of(23, 59), uint16_t(new_year + 1), 0},
  };
  run::HighPointerRecord scan;
  scan.scan_date = new_year;
  for (const Case& c : cases) {
    mail().post(0, std::nullopt, "Fay", "At " + std::to_string(c.time), "text\r", c.day, c.time);
    qwk::collect_folders(d, out, scan);
    EXPECT_EQ(scan.scan_date, c.stored_day);
    EXPECT_EQ(scan.scan_time, c.stored_time);
  }
}

TEST_F(Collect, NoNewsNoticeOnlyForAnEmptyPacket) {
  run::Door& d = start();
  qwk::write_no_news_notice(d, out);
  auto recs = written();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].header.status, '+');
  EXPECT_EQ(trimmed(recs[0].header.number), "1");
  EXPECT_EQ(trimmed(recs[0].header.to), "ALL");
  EXPECT_EQ(trimmed(recs[0].header.from), "SYSOP");
  EXPECT_EQ(trimmed(recs[0].header.subject), "QWK Mail Reader");
  EXPECT_EQ(recs[0].text, "No new regular Zelvic messages.\xE3");
  EXPECT_EQ(read_file(harness.workdir() / "qwk" / "personal.ndx"), "");
  qwk::write_no_news_notice(d, out);
  EXPECT_EQ(written().size(), 1u);
}

}  // namespace
