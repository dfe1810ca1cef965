#include "board/data/init_board.h"

#include <cctype>
#include <fstream>

#include "board/data/mail_store.h"
#include "board/data/sample_network.h"
#include "board/base/settings.h"
#include "util/clock.h"
#include "util/datestamp.h"
#include "board/data/user_store.h"
#include "util/text_file.h"

namespace board {

namespace fs = std::filesystem;

namespace {

// A little of everything, so that the first download shows a real packet.
bool fill_sample(const fs::path& dir, const std::string& user, std::string& error) {
  auto mail = MailStore::open(dir, error);
  if (!mail) return false;
  util::SystemClock clock;
  util::DateStamp now;
  util::datestamp_now(now, clock);
  // The opening post is dated one time unit before its reply, so the two don't share a time. At
  // packed time 0 it stays 0, because subtracting would wrap the 16-bit value round to 65535.
  uint16_t earlier = uint16_t(now.packed_time > 0 ? now.packed_time - 1 : 0);

  mail->set_folder(0, "General");
  mail->set_folder(1, "Linux Corner");
  // post answers the number the new thread got. The reply below needs it to land in the same
  // thread, and is left out when there is none.
  auto thread = mail->post(0, std::nullopt, "Zelvic Host", "Welcome to the board",
                           "Welcome!\rThis is the General folder. Say hello.\r", now.day_number, earlier);
  if (thread) mail->post(0, thread, user, "Welcome to the board", "Hello everybody.\r", now.day_number, now.packed_time);
  mail->post(1, std::nullopt, "Zelvic Host", "Offline mail", "Read this folder offline with a QWK reader.\r",
             now.day_number, now.packed_time);

  Email e;
  e.recipient = user;
  e.sender = "Zelvic Host";
  e.subject = "Your new board";
  e.date = now.day_number;
  e.time = now.packed_time;
  e.text = "Your board is ready.\rTry [D]ownload in the QWK door.\r";
  mail->add_email(e);

  fs::create_directories(dir / "files");
  // The file must be on disk before the catalogue entry is made, because the entry's size is read
  // back from it.
  util::write_text_file(dir / "files" / "readme.txt", "Files of the sample board.\n");
  CatalogueFile f;
  f.library = 0;
  f.name = "readme.txt";
  f.size = uint32_t(fs::file_size(dir / "files" / "readme.txt"));
  f.upload_date = now.day_number;
  f.description = "About the sample board";
  mail->add_file(f);
  return true;
}

}  // namespace

std::string check_identity(const BoardIdentity& id) {
  auto one_line = [](const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; };
  if (id.name.size() > 78 || !one_line(id.name)) return "the board's name is one line of at most 78 characters";
  if (id.city.size() > 78 || !one_line(id.city)) return "the city is one line of at most 78 characters";
  if (id.phone.size() > 18 || !one_line(id.phone)) return "the telephone number has at most 18 characters";
  if (id.sysop.find(',') != std::string::npos) return "the sysop's name has no comma";
  if (std::string fault = user_name_fault(id.sysop); !fault.empty()) return "the sysop's name: " + fault;
  // The BBS ID names the packet files (ID.QWK, ID.REP) on the caller's side too.
  bool plain = !id.bbs_id.empty() && id.bbs_id.size() <= 8;
  for (char c : id.bbs_id) plain = plain && std::isalnum(static_cast<unsigned char>(c));
  if (!plain) return "the BBS ID has 1 to 8 letters and digits";
  return "";
}

bool init_board(const fs::path& dir, wire::HostVersion version, const BoardIdentity& id, std::string& error) {
  const std::string& user = id.sysop;
  error = check_identity(id);
  if (!error.empty()) return false;
  std::error_code ec;
  if (fs::exists(dir / "board.toml", ec)) {
    error = (dir / "board.toml").string() + " exists already";
    return false;
  }
  // A board is made in a new or empty directory only: what a directory holds (a board whose
  // board.toml is gone, the sysop's own files) is never written over.  A mount point's
  // lost+found does not count.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "lost+found") continue;
    error = dir.string() + " is not empty (it holds " + it->path().filename().string() +
            "); init makes a board in a new or empty directory";
    return false;
  }
  // The door's work folders and the transfer folders hold callers' private mail: owner only.
  const auto owner_only = fs::perms::owner_all;
  for (const char* sub : {"qwk", "mail", "qhigh", "bull"}) {
    fs::create_directories(dir / "door" / sub, ec);
    if (!ec) fs::permissions(dir / "door" / sub, owner_only, ec);
    if (ec) {
      error = "cannot create " + (dir / "door" / sub).string() + ": " + ec.message();
      return false;
    }
  }
  for (const char* sub : {"downloads", "uploads"}) {
    fs::create_directories(dir / sub, ec);
    if (!ec) fs::permissions(dir / sub, owner_only, ec);
    if (ec) {
      error = "cannot create " + (dir / sub).string() + ": " + ec.message();
      return false;
    }
  }

  BoardSettings s;
  s.dir = dir;
  s.host_version = version;
  s.version_text = version_name(version);
  // The door's configuration directory holds its qwk.cfg.
  s.door_command = default_door_command(version) + " C:\\DOOR";
  s.sysop = user;
  if (!save_settings(s, error)) return false;

  if (!util::write_text_file(dir / "door" / "control.dat",
                             id.name + "\n" + id.city + "\n" + id.phone + "\n" + user + ",Sysop\n00000," + id.bbs_id +
                                 "\n")) {
    error = "cannot write control.dat";
    return false;
  }

  // The sysop's files that go into every packet as they stand.
  const fs::path door = dir / "door";
  // The CONTROL lines tell readers that replies to ZELVIC with the subject ADD or DROP subscribe
  // to and unsubscribe from an echo area.
  util::write_text_file(door / "door.id", "DOOR = qwkdoor\nVERSION = 2.17n\nSYSTEM = Zelvic BBS " +
                                               version_name(version) +
                                               "\nCONTROLNAME = ZELVIC\nCONTROLTYPE = ADD\nCONTROLTYPE = DROP\n");
  util::write_text_file(door / "hello.txt", "Welcome to " + id.name + ", " + user + "!\n");
  util::write_text_file(door / "welcome.txt", "This packet was made by the board's QWK door.\n");
  util::write_text_file(door / "goodbye.txt", "Thanks for calling. Reply offline and upload with [U].\n");

  auto store = UserStore::open(dir, error);
  if (!store) return false;
  UserInfo u;
  u.name = user;
  u.file_tag = "u1";
  if (!store->add(u, error)) return false;
  if (!fill_sample(dir, user, error)) return false;
  util::SystemClock clock;
  util::DateStamp now;
  util::datestamp_now(now, clock);
  // The origin line of the board's echo messages names the board as control.dat does.
  std::string origin = id.city.empty() ? id.name : id.name + ", " + id.city;
  return make_sample_network(dir, origin + " ! " + user, user, now.day_number, error);
}

}  // namespace board
