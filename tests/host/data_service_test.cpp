// The host's data service as a task sees it: requests through command 28.
#include <gtest/gtest.h>

#include "board/core/core.h"
#include "board/data/mail_store.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "wire/data_layout.h"
#include "host/services.h"
#include "util/le.h"

using testing_support::DoorHarness;
namespace op = wire::operation;
namespace er = wire::email_record;
namespace fm = wire::folder_message;

namespace {

class DataService : public ::testing::TestWithParam<const host::BuildTraits*> {
 protected:
  DataService() : harness(*GetParam()) {}
  void attach() {
    link = &harness.attach_link();
    record = link->alloc(8700);
    length = link->alloc(2);
    key = link->alloc(wire::request_key::size);
  }
  board::MailStore& mail() { return *harness.host().mail(); }
  wire::FarMemory& m() { return link->memory(); }
  int16_t request(uint16_t operation, int16_t database, uint16_t record_length, const std::string& key_text = "") {
    m().write16(length, record_length);
    m().write_text(key.plus(wire::request_key::key_text), wire::request_key::key_text_width, key_text);
    return host::host_request(*link, operation, database, record, length, key, 0);
  }
  std::string text(size_t offset, size_t width) { return m().read_text(record.plus(uint32_t(offset)), width); }
  bool logged(const std::string& what) {
    for (const auto& line : harness.host().log().lines())
      if (line.find(what) != std::string::npos) return true;
    return false;
  }

  DoorHarness harness;
  host::HostLink* link = nullptr;
  wire::FarPtr record, length, key;
};

INSTANTIATE_TEST_SUITE_P(Builds, DataService, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

board::Email mail_to(const std::string& to, const std::string& subject, uint16_t state = 1) {
  board::Email e;
  e.recipient = to;
  e.sender = "Someone";
  e.subject = subject;
  e.date = 46378;
  e.time = 10 * 128 + 5;
  e.state = state;
  e.text = "Hello\r" + subject + "\r";
  return e;
}

TEST_P(DataService, EmailOfOneRecipientComesAsOneRun) {
  attach();
  mail().add_email(mail_to("Sysop", "first"));
  mail().add_email(mail_to("Zed", "other"));
  mail().add_email(mail_to("SYSOP", "second", 2));
  mail().add_email(mail_to("Anne", "before"));
  ASSERT_EQ(request(op::find, 4, er::size, "sysop"), 1);
  EXPECT_EQ(text(er::subject, er::subject_width), "first");
  EXPECT_EQ(text(er::text, er::text_width), "Hello\rfirst\r");
  EXPECT_EQ(m().read16(record.plus(er::date)), 46378);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  EXPECT_EQ(text(er::subject, er::subject_width), "second");
  EXPECT_EQ(m().read16(record.plus(er::state)), 2);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  EXPECT_EQ(text(er::recipient, er::recipient_width), "Zed");  // the run has ended
  EXPECT_EQ(request(op::next, 4, er::size), 0);
  EXPECT_EQ(request(op::find, 4, er::size, "Nobody"), 0);
}

TEST_P(DataService, UpdateRewritesTheRecordLastDeliveredAndInsertAdds) {
  attach();
  mail().add_email(mail_to("Sysop", "one"));
  mail().add_email(mail_to("Sysop", "two"));
  ASSERT_EQ(request(op::find, 4, er::size, "Sysop"), 1);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  m().write16(record.plus(er::state), 0);
  EXPECT_EQ(request(op::update, 4, er::size), 1);
  m().fill(record, 0, er::size);
  m().write_text(record.plus(er::recipient), 32, "Anne");
  m().write_text(record.plus(er::sender), 32, "Sysop");
  m().write_text(record.plus(er::text), 8192, "Notice\r");
  EXPECT_EQ(request(op::insert, 4, er::size, "Anne"), 1);

  auto sysop = mail().list_email("sysop");
  ASSERT_EQ(sysop.size(), 2u);
  EXPECT_EQ(sysop[0].state, 1);
  EXPECT_EQ(sysop[1].state, 0);
  auto anne = mail().list_email("Anne");
  ASSERT_EQ(anne.size(), 1u);
  EXPECT_EQ(anne[0].text, "Notice\r");
}

TEST_P(DataService, FolderThreadsAndTextsByPosition) {
  attach();
  auto position = mail().store_text("Opening text\r");
  board::Thread t;
  t.folder = 2;
  t.number = 7;
  t.subject = "Subject";
  t.posts = {board::Post{"\xC1non", 46000, 100, *position}};
  mail().add_thread(t);
  t.folder = 5;
  t.number = 1;
  mail().add_thread(t);

  ASSERT_EQ(request(op::first, 3, fm::size), 1);
  EXPECT_EQ(m().read16(record.plus(fm::folder)), 2);
  EXPECT_EQ(m().read16(record.plus(fm::number)), 7);
  EXPECT_EQ(m().read8(record.plus(fm::posts)), 0xC1);  // the anonymous bit comes through
  uint32_t stored_at = m().read32(record.plus(fm::posts + wire::folder_post::text_position));
  ASSERT_EQ(request(op::next, 3, fm::size), 1);
  EXPECT_EQ(m().read16(record.plus(fm::folder)), 5);
  EXPECT_EQ(request(op::next, 3, fm::size), 0);

  m().write32(key.plus(wire::request_key::text_position), stored_at);
  m().write16(length, 8192);
  EXPECT_EQ(host::host_request(*link, op::read_text, 3, record, length, key, 0), 1);
  EXPECT_EQ(text(0, 8192), "Opening text\r");

  // A text that cannot be read leaves an empty text, not the one before.
  m().write32(key.plus(wire::request_key::text_position), 999999);
  host::host_request(*link, op::read_text, 3, record, length, key, 0);
  EXPECT_EQ(text(0, 8192), "");

  m().write_text(record, 100, "A reply\r");
  m().write16(length, 9);
  EXPECT_EQ(host::host_request(*link, op::store_text, 3, record, length, key, 0), 1);
  EXPECT_EQ(mail().read_text(m().read32(key)), "A reply\r");
}

TEST_P(DataService, FileCatalogueInTheHostsLayout) {
  attach();
  mail().add_file(board::CatalogueFile{0, 40, "tool.zip", 12345, 46378, "A tool\rline two"});
  auto l = wire::file_record_layout(GetParam()->host);
  ASSERT_EQ(request(op::first, 1, uint16_t(l.size)), 1);
  EXPECT_EQ(m().read16(record.plus(uint32_t(l.library))), 40);
  EXPECT_EQ(text(l.name, l.name_width), "tool.zip");
  EXPECT_EQ(m().read32(record.plus(uint32_t(l.file_size))), 12345u);
  EXPECT_EQ(m().read16(record.plus(uint32_t(l.upload_date))), 46378);
  EXPECT_EQ(text(l.description, 100), "A tool\rline two");
  EXPECT_EQ(request(op::next, 1, uint16_t(l.size)), 0);
  // The other host version's length does not fit.
  EXPECT_EQ(request(op::first, 1, uint16_t(l.size == 1268 ? 1266 : 1268)), -1);
}

TEST_P(DataService, KeyedRecordFilesByName) {
  attach();
  std::filesystem::create_directories(harness.workdir() / "Fido");
  wire::FarPtr index = link->alloc(64), data = link->alloc(64);
  m().write_text(index, 64, "fido\\fidousr.idx");
  m().write_text(data, 64, "FIDO\\FIDOUSR.DAT");
  m().write16(length, 8602);
  auto open = [&](uint16_t operation) {
    m().write16(length, 8602);
    return host::host_request(*link, operation, -1, index, length, data, 1);
  };
  EXPECT_LT(open(op::open), 0);
  int16_t handle = open(op::create);
  ASSERT_GE(handle, 0);
  EXPECT_LT(open(op::create), 0);  // there already
  m().fill(record, 0x5A, 8602);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), 0);
  EXPECT_EQ(request(op::update, handle, 8602, "Sysop"), 0);
  EXPECT_EQ(request(op::insert, handle, 8602, "Sysop"), 1);
  EXPECT_EQ(request(op::close, handle, 8602), 1);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), -1);  // closed

  handle = open(op::open);
  ASSERT_GE(handle, 0);
  m().fill(record, 0, 8602);
  EXPECT_EQ(request(op::find, handle, 8602, "SYSOP"), 1);
  EXPECT_EQ(m().read8(record.plus(8601)), 0x5A);
  m().write8(record, 1);
  EXPECT_EQ(request(op::update, handle, 8602, "sysop"), 1);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), 1);
  EXPECT_EQ(m().read8(record), 1);
  EXPECT_EQ(request(op::find, handle, 100, "Sysop"), -1);  // a length that does not fit
  EXPECT_TRUE(std::filesystem::exists(harness.workdir() / "Fido" / "fidousr.idx"));
  EXPECT_TRUE(std::filesystem::exists(harness.workdir() / "Fido" / "fidousr.dat"));
}

TEST_P(DataService, MalformedRequestsFailAndAreLogged) {
  attach();
  struct Case {
    uint16_t operation;
    int16_t database;
    uint16_t length;
  };
  for (Case c : {Case{op::first, 9, 100}, Case{op::find, 4, 100}, Case{op::first, 3, 4069}, Case{op::read_text, 1, 1268},
                 Case{op::next, 77, 8602}, Case{op::open, 4, 8602}, Case{40, 3, 4070}})
    EXPECT_EQ(request(c.operation, c.database, c.length), -1) << c.operation << " " << c.database;
  EXPECT_TRUE(logged("refused"));

  // A record address outside the task's own memory.
  wire::FarPtr elsewhere{board::image::kUserSegment, 0};
  m().write16(length, er::size);
  EXPECT_EQ(host::host_request(*link, op::find, 4, elsewhere, length, key, 0), -1);
  m().write16(length, 40000);
  EXPECT_EQ(host::host_request(*link, op::read_text, 3, wire::FarPtr{record.segment, 60000}, length, key, 0), -1);
  EXPECT_EQ(harness.host().memory().read16(wire::FarPtr{board::image::kUserSegment, 0}),
            util::get16(reinterpret_cast<const uint8_t*>("Sy")));
}

}  // namespace
