// Packet limits through whole downloads: a *.MSG area, a Squish area, e-mail and a host folder
// under limits per conference, per packet and in packed kilobytes; what the packet holds, what
// its bulletin says was left out, and where the read pointers stop.  Then CONFIG lines from the
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>

#include "tests/support/door_harness.h"
#include "echo/areas_bbs.h"
#include "run/caller_limits.h"
#include "echo/fido_user.h"
#include "run/networks.h"
#include "run/user_areas.h"
#include "squish/kit.h"
#include "tests/support/packet_records.h"
#include "tests/support/network_board.h"
#include "tests/support/stored_message.h"
#include "qwk/download.h"
#include "qwk/packet_count.h"
#include "rep/config_message.h"
#include "rep/posted_digest.h"

using testing_support::DoorHarness;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Text that does not pack: a message of it takes its own size in the packed packet.
std::string noise(size_t size) {
  std::mt19937 random(7);
  std::string s;
  for (size_t i = 0; i < size; ++i) s += char('!' + random() % 90);
  return s;
}

class Limits : public ::testing::Test {
 protected:
  Limits() {
    h.options().user.file_tag = "SAM";
    for (const char* dir : {"echo/talk", "echo/sq"}) fs::create_directories(w() / dir);
    testing_support::write_network(w(), {.name = "Test Net", .areas = "echo\\talk TALK\r\n$echo\\sq\\base SQ\r\n"});
    testing_support::put_mark(w() / "echo" / "talk", "1.msg", 1);
  }
  fs::path w() { return h.workdir(); }

  // The door started with the board's limit switches; the caller takes both areas.
  run::Door& start(std::vector<std::string> switches) {
    switches.insert(switches.begin(), "cfg");
    run::Door& d = h.start(switches);
    EXPECT_TRUE(squish::kit_start(d.kit, 1));
    d.networks.slots[0].net_area_count = run::load_network_areas(d, 0);
    run::load_user_areas(d);
    d.fido_user.clear();
    d.fido_user.take_slot(0, "TALK");
    d.fido_user.set_selected_flag(0, 1);
    d.fido_user.take_slot(1, "SQ");
    d.fido_user.set_selected_flag(1, 1);
    run::save_user_areas(d);
    return d;
  }
  // TALK gets messages numbered 2 on, with subjects "talk N".
  void talk(int count, size_t size = 0) {
    for (int n = 2; n < 2 + count; ++n) {
      testing_support::Stored s;
      s.subject = "talk " + std::to_string(n);
      if (size) s.text = noise(size);
      testing_support::put_stored(w() / "echo" / "talk", std::to_string(n) + ".msg", s);
    }
  }
  void squish(run::Door& d, int count) {
    squish::KitArea* a = squish::open_area(d.kit, "echo\\sq\\base", squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < count; ++i) {
      squish::MessageHeader hd;
      std::strcpy(hd.from, "Ann");
      std::strcpy(hd.to, "All");
      std::snprintf(hd.subject, sizeof hd.subject, "sq %d", i + 1);
      squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
      ASSERT_EQ(squish::write_message(m, 0, &hd, nullptr, 0, 6, 0, nullptr), 0);
      ASSERT_EQ(squish::write_message(m, 1, nullptr, "Hello\r", 6, 6, 0, nullptr), 0);
      ASSERT_EQ(squish::close_message(m), 0);
    }
    squish::close_area(a);
  }
  void email(int count) {
    for (int i = 0; i < count; ++i) {
      board::Email e;
      e.recipient = "Sysop";
      e.sender = "Anne";
      e.subject = "mail " + std::to_string(i + 1);
      e.text = "text\r";
      h.host().mail()->add_email(e);
    }
  }
  // Folder 0 ("General"): one thread of `count` posts a minute apart (`apart` 0: all in one
  // minute), all newer than any scan.
  void folder(int count, int apart = 1) {
    h.host().mail()->set_folder(0, "General");
    h.host().core().set_folder_name(0, "General");  // the host is up already
    board::Thread t;
    t.folder = 0;
    t.number = 1;
    t.subject = "thread";
    const uint16_t day = 46378;
    for (int i = 0; i < count; ++i)
      t.posts.push_back(board::Post{"Bea", day, uint16_t(600 + i * apart), *h.host().mail()->store_text("post\r")});
    t.responses = uint16_t(count - 1);
    t.date = day;
    t.time = uint16_t(600 + (count - 1) * apart);
    h.host().mail()->add_thread(t);
  }

  // One [D]: the limits question when `asked`, e-mail and public messages as given, no
  // bulletins or files, the network, Zmodem, no retry, the pointers set.  Answers the screen of
  // this download.
  std::string download(run::Door& d, bool want_email = false, bool want_public = false, bool asked = true) {
    const size_t mark = h.host().screen().size();
    if (asked) h.host().type("n");
    for (bool yes : {want_email, want_public, false, false, true}) h.host().type(yes ? "y" : "n");
    for (const char* a : {"z", "n", "y"}) h.host().type(a);
    qwk::download_packet(d);
    return h.host().screen().substr(mark);
  }
  // The packet the console's copy left, unpacked: its files by name.
  fs::path unpack() {
    const fs::path dir = w().parent_path() / "unpacked";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto r = testing_support::shell("cd '" + dir.string() + "' && unzip -qo '" +
                                    (h.options().settings.dir / "downloads" / "testbbs.qwk").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << h.host().screen();
    return dir;
  }
  // The subjects of the packet's messages, without the notice that there is no host mail.
  std::vector<std::string> subjects(const fs::path& packet, size_t* notices = nullptr) {
    std::vector<std::string> out;
    for (const auto& r : echo_test::records(testing_support::read_file(packet / "messages.dat"), 2)) {
      const std::string subject = echo_test::trimmed(r.header.subject);
      if (subject == "QWK Mail Reader") {
        if (notices) ++*notices;
        continue;
      }
      out.push_back(subject);
    }
    return out;
  }
  // The caller's slot of `tag` selected or not, as stored.
  void take(run::Door& d, const std::string& tag, bool selected) {
    run::load_network_areas(d, 0);
    run::load_user_areas(d);
    int free_slot = -1;
    d.fido_user.set_selected_flag(run::find_area_slot(d, tag, free_slot), selected ? 1 : 0);
    run::save_user_areas(d);
  }
  // A count with the collect answers of download(): the count of each conference it shows.
  std::map<int, uint32_t> count(run::Door& d, std::string& screen, bool want_email, bool want_public) {
    const size_t mark = h.host().screen().size();
    for (bool yes : {want_email, want_public, false, false, true}) h.host().type(yes ? "y" : "n");
    qwk::count_packet(d);
    screen = h.host().screen().substr(mark);
    std::map<int, uint32_t> counts;
    const std::string heading = wire::kCountHeading;
    const size_t at = screen.find(heading);
    if (at == std::string::npos) return counts;
    static const std::regex line(R"(\(conference (\d+)\): (\d+) new)");
    const std::string rest = screen.substr(at);
    for (std::sregex_iterator it(rest.begin(), rest.end(), line), end; it != end; ++it)
      counts[std::stoi((*it)[1])] = uint32_t(std::stoul((*it)[2]));
    return counts;
  }
  // The messages of each conference of an unpacked packet, by its index files (the notice that
  // there is no host mail left out).
  std::map<int, uint32_t> packet_counts(const fs::path& packet, size_t notices) {
    std::map<int, uint32_t> counts;
    for (const auto& e : fs::directory_iterator(packet)) {
      const std::string name = e.path().filename().string();
      if (name.size() == 7 && name.substr(3) == ".ndx") counts[std::stoi(name.substr(0, 3))] = uint32_t(fs::file_size(e.path()) / 5);
    }
    if (notices && counts.count(0)) counts[0] -= uint32_t(notices);
    return counts;
  }
  uint32_t pointer(run::Door& d, const std::string& tag) {
    run::load_network_areas(d, 0);
    run::load_user_areas(d);
    int free_slot = -1;
    return d.fido_user.read_pointer(run::find_area_slot(d, tag, free_slot));
  }

  DoorHarness h{host::kBuild70};
};

struct Case;
void PrintTo(const Case& c, std::ostream* os);

struct Case {
  const char* name;
  std::vector<std::string> switches;
  int talk = 0, squish = 0, email = 0, posts = 0;
  size_t talk_size = 0;            // bytes of text of each TALK message (0: a short line)
  std::vector<std::string> held;   // the subjects the packet holds, in order
  uint32_t talk_pointer = 0, squish_pointer = 0;
  std::vector<std::string> notice;  // lines the bulletin of what was left out has (none: no bulletin)
  std::string screen;               // a line the caller sees
  std::vector<std::string> texts;   // what messages.dat holds (as lead lines say it)
  bool squish_taken = true;         // the caller takes SQ
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LimitTable : public Limits, public ::testing::WithParamInterface<Case> {
 protected:
  // The board of a case, and the door started on it with the case's switches.
  run::Door& board_of(const Case& c) {
    email(c.email);
    if (c.posts) folder(c.posts);
    talk(c.talk, c.talk_size);
    run::Door& d = start(c.switches);
    squish(d, c.squish);
    if (!c.squish_taken) take(d, "SQ", false);
    return d;
  }
};

TEST_P(LimitTable, PacketHoldsWhatFitsAndThePointersStopThere) {
  const Case& c = GetParam();
  run::Door& d = board_of(c);
  const std::string screen = download(d, c.email > 0, c.posts > 0, !c.switches.empty());
  ASSERT_NE(screen.find("High Message Pointers removed."), std::string::npos) << screen;
  const fs::path packet = unpack();
  size_t notices = 0;
  EXPECT_EQ(subjects(packet, &notices), c.held) << screen;
  EXPECT_EQ(pointer(d, "TALK"), c.talk_pointer);
  EXPECT_EQ(pointer(d, "SQ"), c.squish_pointer);
  const std::string notice = testing_support::read_file(packet / "blt-0.98");
  if (c.notice.empty()) {
    EXPECT_FALSE(fs::exists(packet / "blt-0.98")) << notice;
  }
  for (const std::string& line : c.notice)
    EXPECT_NE(notice.find(line), std::string::npos) << line << "\n" << notice << screen;
  if (!c.screen.empty()) {
    EXPECT_NE(screen.find(c.screen), std::string::npos) << screen;
  }
  const std::string dat = testing_support::read_file(packet / "messages.dat");
  for (const std::string& text : c.texts) EXPECT_NE(dat.find(text), std::string::npos) << text << "\n" << echo_test::lines(dat);
  // Every message the packet holds has its index entry, and no other.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(packet)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 7 && name.substr(3) == ".ndx") entries += fs::file_size(e.path()) / 5;
  }
  EXPECT_EQ(entries, c.held.size() + notices);
}

// A count before the download shows what the download then brings, conference by conference
// (those with nothing new too), and moves nothing: the download after it brings it all.
TEST_P(LimitTable, CountShowsWhatTheDownloadBrings) {
  const Case& c = GetParam();
  run::Door& d = board_of(c);
  std::string shown;
  const std::map<int, uint32_t> counted = count(d, shown, c.email > 0, c.posts > 0);
  ASSERT_FALSE(counted.empty()) << shown;
  EXPECT_EQ(pointer(d, "TALK"), 0u);
  EXPECT_EQ(pointer(d, "SQ"), 0u);
  EXPECT_FALSE(fs::exists(w() / "qwk" / "messages.dat"));
  EXPECT_EQ(counted.count(66), c.squish_taken ? 1u : 0u) << shown;  // SQ only when he takes it
  EXPECT_EQ(counted.count(0), c.email > 0 ? 1u : 0u) << shown;
  if (!c.notice.empty()) EXPECT_NE(shown.find("cut this packet"), std::string::npos) << shown;
  else EXPECT_EQ(shown.find("cut this packet"), std::string::npos) << shown;

  const std::string screen = download(d, c.email > 0, c.posts > 0, !c.switches.empty());
  size_t notices = 0;
  const fs::path packet = unpack();
  subjects(packet, &notices);
  std::map<int, uint32_t> held = packet_counts(packet, notices), shown_held;
  for (const auto& [conference, n] : counted)
    if (n) shown_held[conference] = n;
  std::erase_if(held, [](const auto& e) { return e.second == 0; });
  EXPECT_EQ(shown_held, held) << shown << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitTable,
    ::testing::Values(
        Case{"NoLimitsTakeEverything", {}, 3, 2, 0, 0, 0, {"talk 2", "talk 3", "talk 4", "sq 1", "sq 2"}, 4, 2, {}, "", {}},
        Case{"ConferenceLimitCutsInTheMiddleOfAnArea",
             {"/maxnumber=2"}, 5, 3, 0, 0, 0,
             {"talk 2", "talk 3", "sq 1", "sq 2"}, 3, 2,
             {"TALK (conference 65): the messages numbered 4 to 6, left for your next packet",
              "SQ (conference 66): 1 message, number 3, left for your next packet"},
             "Area: TALK  [2, more left out]", {}},
        Case{"PacketLimitEndsInTheSecondArea",
             {"/maxpacket=4"}, 3, 3, 0, 0, 0,
             {"talk 2", "talk 3", "talk 4", "sq 1"}, 4, 1,
             {"Your packet limits: 4 messages per packet.", "SQ (conference 66): 2 messages, numbers 2 to 3"},
             "", {}},
        Case{"PacketFullAtTheEndOfAnAreaLeavesTheNextWhole",
             {"/maxpacket=3"}, 3, 2, 0, 0, 0,
             {"talk 2", "talk 3", "talk 4"}, 4, 0,
             {"SQ (conference 66): 2 messages, numbers 1 to 2, left for your next packet"},
             "Area: SQ  [0, more left out]", {}},
        // 12 KB: the reserve for the packet's other files and one message of 6,000 bytes that do
        // not pack fit; the second does not, and the pointer stops before it.
        Case{"SizeLimitReachedInsideAMessage",
             {"/maxsize=12"}, 3, 1, 0, 0, 6000,
             {"talk 2"}, 2, 0,
             {"TALK (conference 65): the messages numbered 3 to 4", "SQ (conference 66)"},
             "", {}},
        Case{"EmailAloneAboveThePacketLimitAllComes",
             {"/maxpacket=2"}, 2, 1, 3, 0, 0,
             {"mail 1", "mail 2", "mail 3"}, 1, 0,
             {"Your new e-mail alone passes the limits: all of it came, and nothing else fitted.",
              "TALK (conference 65): the messages numbered 2 to 3"},
             "Your 3 new e-mails pass your packet limit of 2 messages on their own", {}},
        Case{"KeepingTheNewestSkipsTheOlderRest",
             {"/maxnumber=2", "/keep=newest"}, 5, 3, 0, 0, 0,
             {"talk 5", "talk 6", "sq 2", "sq 3"}, 6, 3,
             {"TALK (conference 65): the messages numbered 2 to 4, passed over (the board keeps the newest)",
              "RESET <conference> <n>"},
             "", {}},
        // The folders keep one scan time: the cut is a time, and what came after it waits.  A
        // thread's opening post comes with the thread, at the time of its last post.
        Case{"FolderPostsCutAtTheConferenceLimit",
             {"/maxnumber=2"}, 1, 0, 1, 4, 0,
             {"mail 1", "thread", "thread", "talk 2"}, 2, 0,
             {"General (conference 1): 2 messages, left for your next packet"},
             "",
             {"Message 1 Response 1", "Message 1 Response 2"}},
        Case{"FolderPostsKeepTheNewest",
             {"/maxnumber=2", "/keep=newest"}, 0, 0, 0, 4, 0,
             {"thread", "thread"}, 1, 0,
             {"General (conference 1): 2 messages, passed over (the board keeps the newest)"},
             "",
             {"Message 1 Response 0", "Message 1 Response 3"}},
        Case{"AnAreaHeDoesNotTakeStaysOut", {}, 3, 2, 0, 0, 0, {"talk 2", "talk 3", "talk 4"}, 4, 0, {}, "", {}, false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Keeping the oldest, three downloads bring an area of seven messages under a limit of three:
// each message once, in order, and the pointer where each packet stopped.
TEST_F(Limits, PointersMoveOverWhatEachPacketHeld) {
  talk(7);
  run::Door& d = start({"/maxnumber=3"});
  std::vector<std::string> all;
  const std::vector<uint32_t> pointers = {4, 7, 8};
  for (int k = 0; k < 3; ++k) {
    const std::string screen = download(d);
    const std::vector<std::string> held = subjects(unpack());
    EXPECT_EQ(held.size(), k < 2 ? 3u : 1u) << screen;
    all.insert(all.end(), held.begin(), held.end());
    EXPECT_EQ(pointer(d, "TALK"), pointers[size_t(k)]);
  }
  EXPECT_EQ(all, (std::vector<std::string>{"talk 2", "talk 3", "talk 4", "talk 5", "talk 6", "talk 7", "talk 8"}));
}

// A packet that did not arrive moves nothing: the next one brings the same messages.
TEST_F(Limits, UnconfirmedPacketKeepsThePointers) {
  talk(4);
  run::Door& d = start({"/maxnumber=2"});
  h.host().type("n");
  for (const char* a : {"n", "n", "n", "n", "y", "z", "n", "n"}) h.host().type(a);
  qwk::download_packet(d);
  EXPECT_EQ(pointer(d, "TALK"), 0u);
  download(d);
  EXPECT_EQ(subjects(unpack()), (std::vector<std::string>{"talk 2", "talk 3"}));
}

// CONFIG lines: limits within the board's ceiling, a RESET beyond the start of an area, and
// lines the door does not know; every line is answered and kept for the next packet.
TEST_F(Limits, ConfigLinesAreAnsweredAndKept) {
  talk(3);
  run::Door& d = start({"/maxnumber=50", "/ceilpacket=1000"});
  download(d);
  ASSERT_EQ(pointer(d, "TALK"), 4u);
  d.fido_user.set_selected_flag(1, 0);  // SQ is dropped
  run::save_user_areas(d);
  const std::vector<std::string> answers = rep::run_config_lines(
      d, {"MAXNUMBER 20", "maxpacket 5000", "MAXSIZE lots", "RESET 65 100", "RESET 66 5", "RESET 1 5", "FROB 3", "",
          "--- tear line", " * tagline"});
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "MAXNUMBER 20: at most 20 messages per conference.",
                         "maxpacket 5000: the board allows at most 1000 messages per packet: 1000 it is.",
                         "MAXSIZE lots: give one number (0 for no limit of your own); nothing changed.",
                         "RESET 65 100: TALK holds 3 messages: all of them come in your next packet.",
                         "RESET 66 5: you do not take SQ (send ADD to it first); nothing changed.",
                         "RESET 1 5: conference 1 is no echo area of this board; nothing changed.",
                         "FROB 3: the door does not know this line (it knows MAXNUMBER, MAXPACKET, MAXSIZE and "
                         "RESET); passed over."}))
      << answers.size();
  EXPECT_EQ(testing_support::read_file(w() / "qhigh" / "sam.l"), "MAXNUMBER 20\r\nMAXPACKET 5000\r\n");
  const util::LimitSet now = run::limits_in_force(d);
  EXPECT_EQ(now.number, 20u);
  EXPECT_EQ(now.packet, 1000u);
  EXPECT_EQ(pointer(d, "TALK"), 1u);

  // The next packet brings the area again and the answers in its bulletin of the door's replies;
  // once it has arrived they are not kept.
  run::add_door_replies(d, answers);
  const std::string screen = download(d);
  const fs::path packet = unpack();
  EXPECT_EQ(subjects(packet), (std::vector<std::string>{"talk 2", "talk 3", "talk 4"})) << screen;
  const std::string replies = testing_support::read_file(packet / "blt-0.99");
  EXPECT_NE(replies.find("RESET 65 100: TALK holds 3 messages"), std::string::npos) << replies;
  EXPECT_FALSE(fs::exists(w() / "qhigh" / "sam.a"));
}

// The door's answers and the caller's record of posted replies are files of their own: a
// download sends the answers alone and leaves the record, so that a packet sent again still
// posts each reply once.
TEST_F(Limits, TheAnswersBulletinLeavesTheRecordOfPostedReplies) {
  talk(1);
  run::Door& d = start({});
  const fs::path record = d.fs.resolve(rep::posted_file_name(d));
  const std::string posted(48, 'Z');
  write_file(record, posted);
  download(d, false, false, false);  // no limits: no question
  EXPECT_FALSE(fs::exists(unpack() / "blt-0.99")) << "the record went out as the door's answers";
  EXPECT_EQ(testing_support::read_file(record), posted);

  talk(2);  // one new message, so that there is a packet
  run::add_door_replies(d, {"MAXNUMBER 20: at most 20 messages per conference."});
  download(d, false, false, false);  // no limits: no question
  EXPECT_EQ(testing_support::read_file(unpack() / "blt-0.99").find('Z'), std::string::npos);
  EXPECT_EQ(testing_support::read_file(record), posted);
}

// The question at the door sets the caller's own limits, held to the ceiling.
TEST_F(Limits, TheDownloadQuestionSetsTheCallersLimits) {
  talk(3);
  run::Door& d = start({"/ceilnumber=2"});
  for (const char* a : {"y", "5", "", "x", "n", "n", "n", "n", "y", "z", "n", "y"}) h.host().type(a);
  qwk::download_packet(d);
  const std::string screen = h.host().screen();
  EXPECT_NE(screen.find("Your packet limits: 2 messages per conference.\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Messages per conference: the board allows at most 2 messages per conference: 2 it is.\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Not a number: left as it was.\r\n"), std::string::npos) << screen;
  EXPECT_EQ(testing_support::read_file(w() / "qhigh" / "sam.l"), "MAXNUMBER 5\r\n");
  EXPECT_EQ(subjects(unpack()), (std::vector<std::string>{"talk 2", "talk 3"}));
}

// The folders' scan time counts minutes: a minute with more posts than the packet takes comes
// whole (a cut inside it would hold the caller there for good), and the next packet goes on.
TEST_F(Limits, PostsOfOneMinuteComeTogether) {
  folder(4, 0);
  h.host().mail()->set_folder(1, "Other");
  h.host().core().set_folder_name(1, "Other");
  board::Thread later;
  later.folder = 1;
  later.number = 1;
  later.subject = "later";
  later.posts.push_back(board::Post{"Cy", 46378, 900, *h.host().mail()->store_text("later\r")});
  later.date = 46378;
  later.time = 900;
  h.host().mail()->add_thread(later);
  run::Door& d = start({"/maxpacket=2"});
  download(d, false, true);
  fs::path packet = unpack();
  EXPECT_EQ(subjects(packet), (std::vector<std::string>{"thread", "thread", "thread", "thread"}));
  const std::string notice = testing_support::read_file(packet / "blt-0.98");
  EXPECT_NE(notice.find("The 4 new posts of the host's folders from one minute came together"), std::string::npos)
      << notice;
  EXPECT_NE(notice.find("Other (conference 2): 1 message, left for your next packet"), std::string::npos) << notice;
  download(d, false, true);
  EXPECT_EQ(subjects(unpack()), (std::vector<std::string>{"later"})) << h.host().screen();
}

// A packet with limits has the host cut the folders' new posts, and every packet reads a
// thread's texts several to a request; a host that lists the new posts but does not cut them,
// and one that serves none of this, give the same packets, from the list or from a walk of every
// thread and a text a request.  A board of three folders (the caller may not read the third),
// threads whose posts interleave in time, posts of one minute in two threads and a response
// older than its thread's opening post; three packets in a row.
enum class FolderHost { cuts, lists, walked };

class FolderBoard : public Limits {
 public:
  explicit FolderBoard(FolderHost host) {
    h.options().own_folder_operations = host != FolderHost::walked;
    h.options().own_cut_operation = host == FolderHost::cuts;
    h.options().user.folder_access = ~uint64_t(1) << 2 | 3;  // all but folder 2
  }
  void TestBody() override {}
  // messages.dat and the notice of what was left out, of each packet; each post's text takes
  // `text_size` bytes that do not pack (0: a short line), and the caller has `emails` e-mails.
  std::vector<std::string> packets(const std::vector<std::string>& switches, size_t text_size = 0, int emails = 0) {
    board::MailStore& mail = *h.host().mail();
    const char* names[] = {"General", "Other", "Closed"};
    for (uint16_t f = 0; f < 3; ++f) {
      mail.set_folder(f, names[f]);
      h.host().core().set_folder_name(f, names[f]);
    }
    auto add = [&](uint16_t folder, uint16_t number, std::vector<uint16_t> minutes) {
      board::Thread t;
      t.folder = folder;
      t.number = number;
      t.subject = std::string(names[folder]) + " " + std::to_string(number);
      for (size_t j = 0; j < minutes.size(); ++j)
        t.posts.push_back(board::Post{j == 1 ? "\xC2" "ea" : "Bea", 46378, minutes[j],
                                      *mail.store_text(t.subject + " post " + std::to_string(j) + "\r" +
                                                       noise(text_size))});
      t.responses = uint16_t(minutes.size() - 1);
      t.date = 46378;
      t.time = *std::max_element(minutes.begin(), minutes.end());
      mail.add_thread(t);
    };
    add(0, 1, {600, 602, 610});
    add(1, 1, {601, 605});
    add(2, 1, {600, 601});
    add(0, 2, {603, 604});
    add(1, 2, {605});
    add(0, 3, {612, 599});
    email(emails);
    run::Door& d = start(switches);
    std::vector<std::string> out;
    for (int k = 0; k < 3; ++k) {
      download(d, emails > 0, true, !switches.empty());
      const fs::path packet = unpack();
      out.push_back(testing_support::read_file(packet / "messages.dat") + "\n--\n" + testing_support::read_file(packet / "blt-0.98"));
    }
    return out;
  }
  // Whether the host refused a data request of `operation` (the door then went another way).
  bool refused(uint16_t operation) {
    const std::string request = "data request " + std::to_string(operation) + " on database 3 refused";
    for (const std::string& line : h.host().log().lines())
      if (line.find(request) != std::string::npos) return true;
    return false;
  }
};

TEST(FolderList, PacketsAreTheSameWhetherTheHostCutsListsOrNeither) {
  struct Run {
    std::vector<std::string> switches;
    size_t text_size = 0;
    int emails = 0;
  };
  // 12 KB: the reserve and a few posts of 1,500 bytes that do not pack; at 5 KB, keeping the
  // newest one a folder, the cut for size comes before posts passed over in the other folder,
  // which then wait for the next packet; e-mail alone over the packet limit leaves no room for
  // any post.
  for (const Run& run : std::vector<Run>{{{}},
                                         {{"/maxpacket=4"}},
                                         {{"/maxpacket=2"}},
                                         {{"/maxnumber=2"}},
                                         {{"/maxnumber=2", "/keep=newest"}},
                                         {{"/maxpacket=3", "/keep=newest"}},
                                         {{"/maxsize=12"}, 1500},
                                         {{"/maxsize=12", "/keep=newest"}, 1500},
                                         {{"/maxsize=8", "/maxnumber=3", "/keep=newest"}, 1500},
                                         {{"/maxsize=5", "/maxnumber=1", "/keep=newest"}, 1500},
                                         {{"/maxpacket=2"}, 0, 3}}) {
    std::string name;
    for (const std::string& s : run.switches) name += s + " ";
    SCOPED_TRACE(name + (run.text_size ? "large posts " : "") + (run.emails ? "e-mail" : ""));
    FolderBoard cutting(FolderHost::cuts);
    const std::vector<std::string> cut = cutting.packets(run.switches, run.text_size, run.emails);
    EXPECT_FALSE(cutting.refused(wire::operation::cut_posts));
    if (std::getenv("SHOW_PACKETS"))
      for (const std::string& packet : cut) std::cerr << echo_test::lines(packet) << "\n=====\n";
    for (FolderHost other : {FolderHost::lists, FolderHost::walked}) {
      FolderBoard board(other);
      const std::vector<std::string> packets = board.packets(run.switches, run.text_size, run.emails);
      EXPECT_EQ(board.refused(wire::operation::cut_posts), !run.switches.empty());
      EXPECT_EQ(board.refused(wire::operation::new_posts), other == FolderHost::walked && !run.switches.empty());
      ASSERT_EQ(cut.size(), packets.size());
      for (size_t k = 0; k < cut.size(); ++k)
        EXPECT_EQ(echo_test::lines(cut[k]), echo_test::lines(packets[k]))
            << "packet " << k + 1 << (other == FolderHost::lists ? " from the list" : " from the walk");
    }
    for (const std::string& packet : cut) EXPECT_EQ(packet.find("Closed"), std::string::npos);
    if (run.switches.size() == 1 && run.text_size == 0 && run.emails == 0)  // keeping the oldest, the oldest post comes first
      EXPECT_NE(cut[0].find("General 3 post 1"), std::string::npos);
  }
}

// Without limits the download asks nothing new and writes no notice.
TEST_F(Limits, NoLimitsNoQuestion) {
  talk(2);
  run::Door& d = start({});
  const std::string screen = download(d, false, false, false);
  EXPECT_EQ(screen.find("packet limits"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Area: TALK  [2]\r\n"), std::string::npos) << screen;
}

}  // namespace
