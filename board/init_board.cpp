/*
 * Builds a sample board step by step and stops at the first failure it reports: the directories,
 * the settings, the door's control.dat, then the database with the first caller. A directory that
 * holds board.toml is refused before anything is written, so an existing board stays as it was.
 */
#include "board/init_board.h"

#include <fstream>

#include "board/settings.h"
#include "board/user_store.h"
#include "util/text_file.h"

namespace board {

namespace fs = std::filesystem;

bool init_board(const fs::path& dir, host::HostVersion version, const std::string& user, std::string& error) {
  std::error_code ec;
  if (fs::exists(dir / "board.toml", ec)) {
    error = (dir / "board.toml").string() + " exists already";
    return false;
  }
  for (const char* sub : {"qwk", "mail", "qhigh", "bull"}) {
    // Makes the missing parents too, the board directory among them; one that exists already is no
    // error.
    fs::create_directories(dir / "door" / sub, ec);
    if (ec) {
      error = "cannot create " + (dir / "door" / sub).string() + ": " + ec.message();
      return false;
    }
  }
  fs::create_directories(dir / "downloads", ec);
  fs::create_directories(dir / "uploads", ec);

  BoardSettings s;
  s.dir = dir;
  s.host_version = version;
  s.version_text = version_name(version);
  s.door_command = default_door_command(version);
  if (!save_settings(s, error)) return false;

  if (!util::write_text_file(dir / "door" / "control.dat",
                             "Zelvic Sample Board\nSpringfield\n555-0100\n" + user + ",Sysop\n00000,ZELVIC\n")) {
    error = "cannot write control.dat";
    return false;
  }

  auto store = UserStore::open(dir, error);
  if (!store) return false;
  // The user gets no password hash, so he cannot log in over the line until one is set.
  UserInfo u;
  u.name = user;
  u.file_tag = "u1";
  return store->add(u, error);
}

}  // namespace board
