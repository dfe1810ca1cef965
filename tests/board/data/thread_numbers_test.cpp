// Thread numbers are kept once per folder: an older board's doubled numbers are renumbered when it
// is opened, and a new thread racing the sysop's `post add` gets a number of its own.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "board/data/mail_store.h"

namespace fs = std::filesystem;

namespace {

class ThreadNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("thread-numbers-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "board.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::unique_ptr<board::MailStore> open() {
    std::string error;
    auto store = board::MailStore::open(dir, error, [this](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(store) << error;
    return store;
  }

  fs::path dir;
  std::vector<std::string> log;
};

std::vector<std::pair<std::string, int>> subjects_and_numbers(board::MailStore& store, int folder) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& t : store.list_threads(folder)) out.emplace_back(t.subject, t.number);
  return out;
}

TEST_F(ThreadNumbers, ABoardWithDoubledNumbersIsRenumberedWhenOpened) {
  open().reset();
  // The database as a board made before the numbers were kept unique has it.
  sql("DROP INDEX threads_by_number_unique;"
      "CREATE INDEX threads_by_number ON threads (folder, number);"
      "INSERT INTO threads (folder, number, date, time, subject, responses) VALUES"
      " (0, 1, 1, 0, 'a', 0), (0, 2, 1, 0, 'b', 0), (0, 2, 1, 0, 'c', 0), (0, 3, 1, 0, 'd', 0),"
      " (1, 7, 1, 0, 'e', 0), (1, 7, 1, 0, 'f', 0), (1, 7, 1, 0, 'g', 0), (2, 65535, 1, 0, 'h', 0),"
      " (2, 65535, 1, 0, 'i', 0);"
      "INSERT INTO texts (body) VALUES ('text of c');"
      "INSERT INTO posts (thread, entry, author, date, time, text_position) VALUES (3, 0, 'Cy', 1, 0, 1);");

  auto store = open();
  ASSERT_TRUE(store);
  // The thread made first keeps its number; a later one takes the next free number, and keeps
  // its posts.
  EXPECT_EQ(subjects_and_numbers(*store, 0),
            (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 4}, {"d", 3}}));
  EXPECT_EQ(subjects_and_numbers(*store, 1), (std::vector<std::pair<std::string, int>>{{"e", 7}, {"f", 8}, {"g", 9}}));
  EXPECT_EQ(subjects_and_numbers(*store, 2), (std::vector<std::pair<std::string, int>>{{"h", 65535}, {"i", 1}}));
  auto c = store->thread_by_number(0, 4);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->posts.size(), 1u);
  EXPECT_EQ(store->read_text(c->posts[0].text_position).value_or(""), "text of c");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "board.db: folder 0 had two threads numbered 2; the later one (\"c\") is now number 4",
                     "board.db: folder 1 had two threads numbered 7; the later one (\"f\") is now number 8",
                     "board.db: folder 1 had two threads numbered 7; the later one (\"g\") is now number 9",
                     "board.db: folder 2 had two threads numbered 65535; the later one (\"i\") is now number 1"}));

  // From now on the database refuses a number the folder has, and says why.
  board::Thread t;
  t.folder = 1;
  t.number = 8;
  t.subject = "again";
  t.posts.resize(1);
  bool taken = false;
  EXPECT_EQ(store->add_thread(t, &taken), 0);
  EXPECT_TRUE(taken);
  t.folder = 3;
  EXPECT_NE(store->add_thread(t, &taken), 0);
  EXPECT_FALSE(taken);
  store.reset();

  log.clear();
  open().reset();
  EXPECT_TRUE(log.empty());
}

// The sysop's `post add` in its own processes, while another writer numbers its threads as the
// door does: the highest number it saw plus one, the next one when the host refuses it.
TEST_F(ThreadNumbers, NewThreadsRacingPostAddEachGetANumberOfTheirOwn) {
  ASSERT_EQ(std::system((std::string(ZELVIC_HOST) + " init '" + dir.string() + "' >/dev/null").c_str()), 0);
  const size_t before = open()->list_threads(0).size();
  constexpr int kEach = 60;

  std::thread sysop([&] {
    std::string command = "for i in $(seq " + std::to_string(kEach) + "); do echo text | " + ZELVIC_HOST + " post add '" +
                          dir.string() + "' 0 --from Sysop --subject sysop$i >/dev/null || exit 1; done";
    EXPECT_EQ(std::system(command.c_str()), 0);
  });
  auto store = open();
  int refused = 0;
  for (int i = 0; i < kEach; ++i) {
    uint16_t highest = 0;
    for (const auto& t : store->list_threads(0)) highest = std::max(highest, t.number);
    board::Thread t;
    t.folder = 0;
    t.number = uint16_t(highest + 1);
    t.subject = "door" + std::to_string(i);
    t.posts.resize(1);
    bool taken = false;
    while (store->add_thread(t, &taken) == 0) {
      ASSERT_TRUE(taken) << store->last_error();
      ++refused;
      t.number = uint16_t(t.number + 1);
    }
  }
  sysop.join();

  std::set<int> numbers;
  auto threads = store->list_threads(0);
  for (const auto& t : threads) numbers.insert(t.number);
  EXPECT_EQ(threads.size(), before + 2 * kEach);
  EXPECT_EQ(numbers.size(), threads.size());
  std::printf("numbers refused and taken again: %d\n", refused);
}

}  // namespace
