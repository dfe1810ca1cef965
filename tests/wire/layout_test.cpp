// The byte layouts that door and host share, pinned to the documented numbers.  Door and host
// read the same header, so only these literals catch a wrong offset in it.
#include <gtest/gtest.h>

#include "board/core/core.h"
#include "host/build.h"
#include "wire/data_layout.h"
#include "wire/layout.h"
#include "util/datestamp.h"

namespace {

using wire::HostVersion;

// One row of the table. Both numbers are held as size_t, so offsets, sizes, codes and flags can
// share one comparison, and the name tells which row failed.
struct Pinned {
  const char* name;
  size_t value;  // what the header says
  size_t documented;
};

// Builds the table for one host version. A new field in the shared header needs a row here with
// its number written out; a number taken from the header again would compare it with itself.
std::vector<Pinned> pinned_for(HostVersion v) {
  namespace ai = wire::attach_info;
  namespace ur = wire::user_record;
  namespace ns = wire::node_status;
  namespace hc = wire::host_config;
  namespace te = wire::task_entry;
  namespace lt = wire::long_text_message;
  namespace dr = wire::data_request_message;
  namespace rb = wire::request_block;
  namespace rk = wire::request_key;
  namespace em = wire::email_record;
  namespace fm = wire::folder_message;
  namespace fp = wire::folder_post;
  namespace c = wire::code;
  // Picks the documented number in the rows where the two hosts differ. In FileRecord the fields
  // after library lie two bytes further on in 7.0: name at 4 instead of 2, description at 68
  // instead of 66, and the record is 1268 bytes instead of 1266.
  bool v70 = v == HostVersion::v7_0;
  wire::FileRecordLayout file = wire::file_record_layout(v);
  // Some rows hold a derived value. The end of file_tag is its offset plus its width, 508 + 44 =
  // 552, which is where bulletin_time begins. A lower bound is stored as its truth value, 1. The
  // database number -1 does not fit an unsigned field, so 2 is added first and the row expects 1.
  return {
      // AttachInfo
      {"AttachInfo size", ai::size, 22},
      {"AttachInfo code", ai::code, 0},
      {"AttachInfo node", ai::node, 2},
      {"AttachInfo door mailbox", ai::door_mailbox, 4},
      {"AttachInfo node mailbox", ai::node_mailbox, 6},
      {"AttachInfo user table", ai::user_table, 8},
      {"AttachInfo node table", ai::node_table, 12},
      {"AttachInfo node count", ai::node_count, 16},
      {"AttachInfo host configuration", ai::host_config, 18},
      {"AttachInfo code attach", ai::code_attach, 7},
      {"AttachInfo code gone", ai::code_gone, 8},
      // UserRecord
      {"UserRecord size", ur::size, 620},
      {"UserRecord name", ur::name, 0},
      {"UserRecord name width", ur::name_width, 32},
      {"UserRecord alias", ur::alias, 32},
      {"UserRecord alias width", ur::alias_width, 32},
      {"UserRecord call_date", ur::call_date, 176},
      {"UserRecord call_time", ur::call_time, 178},
      {"UserRecord msgbase_date", ur::msgbase_date, 206},
      {"UserRecord msgbase_time", ur::msgbase_time, 208},
      {"UserRecord folder_skip", ur::folder_skip, 470},
      {"UserRecord folder_access", ur::folder_access, 478},
      {"UserRecord library_access", ur::library_access, 494},
      {"UserRecord library_access bits", size_t(ur::library_bits(v)), v70 ? 64u : 32u},
      {"UserRecord user_flags", ur::user_flags, 502},
      {"UserRecord user_flags sees private", ur::flag_sees_private, 0x20},
      {"UserRecord file_tag", ur::file_tag, 508},
      {"UserRecord file_tag end", ur::file_tag + ur::file_tag_width, 552},
      {"UserRecord bulletin_time", ur::bulletin_time, 552},
      {"UserRecord files_date", ur::files_date, 560},
      // NodeStatus
      {"NodeStatus size", ns::size, 100},
      {"NodeStatus screen_mode", ns::screen_mode, 18},
      {"NodeStatus activity", ns::activity, 26},
      {"NodeStatus activity holds QWKREAD", ns::activity_width >= 8, 1},
      // HostConfig
      {"HostConfig folder_names", hc::folder_names(v), v70 ? 3686u : 1954u},
      {"HostConfig folder count", hc::folder_count, 64},
      {"HostConfig folder name width", hc::folder_name_width, 30},
      // TaskEntry
      {"TaskEntry size", te::size, 88},
      {"TaskEntry state", te::state, 16},
      // Mailboxes and codes
      {"host mailbox", wire::kHostMailbox, 0},
      {"attach mailbox", wire::kAttachMailbox, 1},
      {"code text", c::text, 1},
      {"code transfer done", c::transfer_done, 7},
      {"code reset 3", c::reset_3, 8},
      {"code gone", c::gone, 8},
      {"code version", c::version, 11},
      {"code reset 2", c::reset_2, 13},
      {"code reset 1", c::reset_1, 14},
      {"code user changed", c::user_changed, 22},
      {"code transfer start", c::transfer_start, 23},
      {"code transfer end", c::transfer_end, 24},
      {"code ask version", c::ask_version, 25},
      {"code data request", c::data_request, 28},
      {"code long text", c::long_text, 33},
      // Long text message (command 33)
      {"long text size", lt::size, 142},
      {"long text text", lt::text, 2},
      {"long text completion", lt::completion, 6},
      {"long text nodes", lt::nodes, 10},
      {"long text node slots", lt::max_nodes, 65},
      {"long text task", lt::task, 140},
      {"long text end of nodes", lt::end_of_nodes, 255},
      // Command 28 and its request block
      {"data request size", dr::size, 12},
      {"data request block", dr::request, 2},
      {"data request task", dr::task, 6},
      {"data request completion", dr::completion, 8},
      {"HostRequest size", rb::size, 20},
      {"HostRequest operation", rb::operation, 0},
      {"HostRequest database", rb::database, 2},
      {"HostRequest data", rb::data, 4},
      {"HostRequest length", rb::length, 8},
      {"HostRequest key", rb::key, 12},
      {"HostRequest extra", rb::extra, 16},
      {"HostRequest result", rb::result, 18},
      // Databases and operations
      {"database file catalogue", size_t(wire::database::file_catalogue), 1},
      {"database folders", size_t(wire::database::folders), 3},
      {"database email", size_t(wire::database::email), 4},
      {"database by name", size_t(wire::database::by_name + 2), 1},  // -1
      {"operation open", wire::operation::open, 0},
      {"operation close", wire::operation::close, 1},
      {"operation insert", wire::operation::insert, 2},
      {"operation update", wire::operation::update, 3},
      {"operation find", wire::operation::find, 5},
      {"operation next", wire::operation::next, 6},
      {"operation first", wire::operation::first, 12},
      {"operation read text", wire::operation::read_text, 16},
      {"operation store text", wire::operation::store_text, 17},
      {"operation create", wire::operation::create, 21},
      // RequestKey
      {"RequestKey text position", rk::text_position, 0},
      {"RequestKey word", rk::word, 4},
      {"RequestKey key text", rk::key_text, 6},
      // EmailRecord
      {"EmailRecord size", em::size, 8316},
      {"EmailRecord recipient", em::recipient, 0},
      {"EmailRecord recipient width", em::recipient_width, 32},
      {"EmailRecord sender", em::sender, 32},
      {"EmailRecord sender width", em::sender_width, 32},
      {"EmailRecord subject", em::subject, 64},
      {"EmailRecord subject width", em::subject_width, 54},
      {"EmailRecord date", em::date, 118},
      {"EmailRecord time", em::time, 120},
      {"EmailRecord state", em::state, 122},
      {"EmailRecord text", em::text, 124},
      {"EmailRecord text width", em::text_width, 8192},
      // FolderMessage and FolderPost
      {"FolderMessage size", fm::size, 4070},
      {"FolderMessage folder", fm::folder, 0},
      {"FolderMessage number", fm::number, 2},
      {"FolderMessage date", fm::date, 4},
      {"FolderMessage time", fm::time, 6},
      {"FolderMessage subject", fm::subject, 8},
      {"FolderMessage subject width", fm::subject_width, 60},
      {"FolderMessage responses", fm::responses, 68},
      {"FolderMessage posts", fm::posts, 70},
      {"FolderMessage post slots", fm::max_posts, 100},
      {"FolderMessage most responses", fm::max_responses, 99},
      {"FolderPost size", fp::size, 40},
      {"FolderPost author", fp::author, 0},
      {"FolderPost author width", fp::author_width, 32},
      {"FolderPost date", fp::date, 32},
      {"FolderPost time", fp::time, 34},
      {"FolderPost text position", fp::text_position, 36},
      {"post text buffer", wire::kPostTextSize, 8192},
      // FileRecord
      {"FileRecord size", file.size, v70 ? 1268u : 1266u},
      {"FileRecord library", file.library, 0},
      {"FileRecord name", file.name, v70 ? 4u : 2u},
      {"FileRecord size in bytes", file.file_size, v70 ? 18u : 16u},
      {"FileRecord upload date", file.upload_date, v70 ? 54u : 52u},
      {"FileRecord description", file.description, v70 ? 68u : 66u},
  };
}

class Layout : public ::testing::TestWithParam<HostVersion> {};
// Each TEST_P of this suite runs once for each host version. The lambda gives the runs readable
// names; GoogleTest takes only letters, digits and underscores there, hence host669B without the
// dot.
INSTANTIATE_TEST_SUITE_P(Hosts, Layout, ::testing::Values(HostVersion::v7_0, HostVersion::v6_69B),
                         [](const auto& info) { return info.param == HostVersion::v7_0 ? "host70" : "host669B"; });

TEST_P(Layout, EveryOffsetAndSizeIsTheDocumentedOne) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists all the wrong
  // rows. A field that was moved by mistake usually shows as a series of them.
  for (const Pinned& p : pinned_for(GetParam())) EXPECT_EQ(p.value, p.documented) << p.name;
}

// The host puts its caller's fields where the documented offsets say, read here without the
// shared header.
TEST_P(Layout, HostFillsTheUserAndNodeRecordsAtTheDocumentedOffsets) {
  board::BoardSettings settings;
  settings.host_version = GetParam();
  util::VirtualClock clock;
  board::HostLog log;
  // The vector starts as zeros, so the non-zero values looked for below have to be written by the
  // core.
  std::vector<uint8_t> image(board::image::kSize);
  board::HostCore core(settings, image, clock, log);
  board::UserInfo u;
  u.name = "Ann Caller";
  u.alias = "Annie";
  u.screen_mode = 1;
  u.msgbase_date = 0x1234;
  u.msgbase_time = 0x0567;
  u.bulletin_time = 0x11223344;
  u.files_date = 0x2345;
  // The three 64-bit masks have different bytes throughout, 01 to 08, 11 to 18 and 21 to 28.
  // Swapped fields, swapped halves or a shift by a byte therefore give a wrong number below
  // instead of passing by chance.
  u.folder_access = 0x0102030405060708;
  // The record holds folder_skip before folder_access, at 470 and 478, the reverse of the order in
  // which they are set here.
  u.folder_skip = 0x1112131415161718;
  u.library_access = 0x2122232425262728;
  u.user_flags = 0x20;
  u.file_tag = "ANNTAG";
  core.connect_caller(1, nullptr, u);
  wire::FarMemory& m = core.memory();
  // Records lie one after another from node 0, so node 1's begins one record size, 620 bytes, into
  // the segment. The literal is written out on purpose, as are the offsets below.
  wire::FarPtr r{board::image::kUserSegment, 620};  // node 1
  // Turns an offset within the record into a far pointer: at(176) is 620 + 176 = 796 in the user
  // segment.
  auto at = [&](uint32_t offset) { return r.plus(offset); };
  EXPECT_EQ(m.read_text(at(0), 32), "Ann Caller");
  EXPECT_EQ(m.read_text(at(32), 32), "Annie");
  // The expected call date and time come from the clock the core was given, so the machine's own
  // time plays no part. In std::tm the year counts from 1900 and the month from 0, hence the two
  // additions below.
  std::tm now = clock.local_time();
  EXPECT_EQ(m.read16(at(176)), util::day_number_of(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
  EXPECT_EQ(m.read16(at(178)), util::packed_time_of(now.tm_hour, now.tm_min));
  EXPECT_EQ(m.read16(at(206)), 0x1234);
  EXPECT_EQ(m.read16(at(208)), 0x0567);
  // A 64-bit mask is read as two 32-bit words, the low one first: 0x1112131415161718 gives
  // 0x15161718 at 470 and 0x11121314 at 474.
  EXPECT_EQ(m.read32(at(470)), 0x15161718u);
  EXPECT_EQ(m.read32(at(474)), 0x11121314u);
  EXPECT_EQ(m.read32(at(478)), 0x05060708u);
  EXPECT_EQ(m.read32(at(482)), 0x01020304u);
  // The low word is the same for both hosts; only the high word at 498 depends on the version.
  EXPECT_EQ(m.read32(at(494)), 0x25262728u);
  // 64 bits in host 7.0; host 6.69B keeps one word, and user_flags follow at 502 in both.
  EXPECT_EQ(m.read32(at(498)), GetParam() == HostVersion::v7_0 ? 0x21222324u : 0u);
  EXPECT_EQ(m.read16(at(502)), 0x20);
  // Reads the full width of the tag, 44 bytes from 508, which ends just before bulletin_time at
  // 552.
  EXPECT_EQ(m.read_text(at(508), 44), "ANNTAG");
  EXPECT_EQ(m.read32(at(552)), 0x11223344u);
  EXPECT_EQ(m.read16(at(560)), 0x2345);
  // Node records are 100 bytes each and also start at node 0, so node 1's is at 100 and its screen
  // mode at 118.
  wire::FarPtr node1{board::image::kNodeSegment, 100};
  EXPECT_EQ(m.read16(node1.plus(18)), 1);
  // The caller's data holds no such text: the core sets the activity itself when the caller is
  // connected.
  EXPECT_EQ(m.read_text(node1.plus(26), 20), "Online");
  // Folder numbers count from 0, so number 2 is the third name and lies 2 * 30 = 60 bytes past the
  // first: at 3746 in host 7.0 and at 2014 in 6.69B.
  core.set_folder_name(2, "Third folder");
  // The cast is needed because the offset is chosen at run time, and braces do not allow an int to
  // be narrowed to 16 bits implicitly.
  wire::FarPtr names{board::image::kConfigSegment, uint16_t(GetParam() == HostVersion::v7_0 ? 3686 : 1954)};
  EXPECT_EQ(m.read_text(names.plus(2 * 30), 30), "Third folder");
  // The task table: 88 bytes a task, the state word at 16.
  uint16_t task = *core.start_door_task(1);
  // The task number is the index into the table: task 2, for example, would have its state word at
  // 2 * 88 + 16 = 192. A started task reads 1 there.
  EXPECT_EQ(m.read16(wire::FarPtr{board::image::kTaskTableSegment, uint16_t(task * 88 + 16)}), 1);
  core.end_task(task);
  // The same word is read again after end_task. An ended task is marked with 0xFFFF, not with 0,
  // so code that scans the table must not take zero as the sign of an ended task.
  EXPECT_EQ(m.read16(wire::FarPtr{board::image::kTaskTableSegment, uint16_t(task * 88 + 16)}), 0xFFFF);
}

// Pins the traits in which the two builds differ, again as literals. A change to either build's
// traits has to be repeated in its row here.
TEST(Layout, BuildDifferences) {
  struct Row {
    // A reference, so the row looks at the build's own traits object and copies nothing.
    const host::BuildTraits& build;
    const char* version;
    const char* not_running;
    bool task_number_first, text_to_host_mailbox, long_text_path;
    size_t message_buffer, receive_limit;
    bool loader_takes_back;
  };
  // The values follow the order of Row's members, and three bools in a row are easy to mix up:
  // task_number_first, text_to_host_mailbox, long_text_path. Build 7.0 has all three and not
  // loader_takes_back; 6.69B is the exact opposite. In both, the receive limit is below the
  // message buffer, 1204 of 1300 and 1004 of 1024.
  for (const Row& r : {Row{host::kBuild70, "7.0", "Zelvic BBS 7.0 not running.", true, true, true, 1300, 1204, false},
                       Row{host::kBuild669B, "6.69B", "Zelvic BBS not running.", false, false, false, 1024, 1004, true}}) {
    SCOPED_TRACE(r.version);
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(r.build.host_version_text, r.version);
    EXPECT_STREQ(r.build.not_running_text, r.not_running);
    EXPECT_EQ(r.build.task_number_first, r.task_number_first);
    EXPECT_EQ(r.build.text_to_host_mailbox, r.text_to_host_mailbox);
    EXPECT_EQ(r.build.long_text_path, r.long_text_path);
    EXPECT_EQ(r.build.message_buffer, r.message_buffer);
    EXPECT_EQ(r.build.receive_limit, r.receive_limit);
    EXPECT_EQ(r.build.loader_takes_back, r.loader_takes_back);
  }
}

}  // namespace
