/*
 * Turns board.toml into a BoardSettings and writes one back. load_settings settles the absolute
 * board directory, parses the file, then reads the keys in an order where later defaults and
 * checks rest on values already accepted: the version picks the door command, and the telnet nodes
 * bound the login and web nodes. A key that is missing or of an unfitting type takes its default,
 * while a number out of range ends the load with `error` naming the key. save_settings converts
 * back to the units and spellings of the file.
 */
#include "board/base/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <toml++/toml.h>
#include <unistd.h>

namespace board {

std::string version_name(wire::HostVersion v) { return v == wire::HostVersion::v7_0 ? "7.0" : "6.69B"; }

// Takes the lower-case "6.69b" too; version_name gives the capital form, so that is what a save
// writes.
std::optional<wire::HostVersion> parse_version(const std::string& text) {
  if (text == "7.0") return wire::HostVersion::v7_0;
  if (text == "6.69B" || text == "6.69b") return wire::HostVersion::v6_69B;
  return std::nullopt;
}

std::string default_door_command(wire::HostVersion v) {
  return v == wire::HostVersion::v7_0 ? "qwkdoor" : "qwkdoor-669b";
}

namespace {

// The [limits] table: conference, packet and packet_kb (the defaults), ceiling_conference,
// ceiling_packet and ceiling_packet_kb (the most a caller may set), keep ("oldest" or "newest").
bool read_limits(const toml::table& t, util::BoardLimits& limits, std::string& error) {
  const toml::table* l = t["limits"].as_table();
  // Without the table the limits stay as BoardLimits starts them.
  if (!l) return true;
  // Each Key refers to a field of `limits`, so the loop stores its number right there. Numbers
  // before a bad one are stored already when this fails; load_settings then drops the whole
  // result.
  struct Key {
    const char* key;
    uint32_t& value;
  };
  for (Key k : {Key{"conference", limits.defaults.number}, Key{"packet", limits.defaults.packet},
                Key{"packet_kb", limits.defaults.size_kb}, Key{"ceiling_conference", limits.ceilings.number},
                Key{"ceiling_packet", limits.ceilings.packet}, Key{"ceiling_packet_kb", limits.ceilings.size_kb}}) {
    // Read as a signed 64-bit number so that the range check comes before the narrowing: -1 is
    // refused here, where as a uint32_t it would turn into 4294967295. A missing key counts as 0,
    // no limit.
    int64_t v = (*l)[k.key].value_or(int64_t(0));
    if (v < 0 || v > 999999999) {
      error = std::string("board.toml: limits.") + k.key + " must lie between 0 (no limit) and 999999999";
      return false;
    }
    k.value = uint32_t(v);
  }
  std::string keep = (*l)["keep"].value_or(std::string("oldest"));
  if (keep != "oldest" && keep != "newest") {
    error = "board.toml: limits.keep must be \"oldest\" or \"newest\"";
    return false;
  }
  limits.keep_newest = keep == "newest";
  return true;
}

}  // namespace

// The settings are built in a local, so a field may be filled before its check: the caller gets
// either accepted settings or nullopt with `error` set.
std::optional<BoardSettings> load_settings(const std::filesystem::path& dir, std::string& error) {
  BoardSettings s;
  // Programs start in the door's directory: every path the host hands them must be absolute.
  s.dir = std::filesystem::absolute(dir).lexically_normal();
  toml::table t;
  const std::filesystem::path file = s.dir / "board.toml";
  // The parser's own word for a file it cannot open names no cause: the system's does.
  if (int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
    error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  } else {
    close(fd);
  }
  try {
    t = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    // Where the sysop's edit went wrong: the line and column.
    error = "board.toml, line " + std::to_string(e.source().begin.line) + " column " +
            std::to_string(e.source().begin.column) + ": " + std::string(e.description());
    return std::nullopt;
  }
  auto version = parse_version(t["host_version"].value_or(std::string("7.0")));
  if (!version) {
    error = "board.toml: host_version must be \"7.0\" or \"6.69B\"";
    return std::nullopt;
  }
  s.host_version = *version;
  // These two defaults depend on the version, so host_version must be settled first. A
  // door_command in the file wins over the version's own.
  s.version_text = t["version_text"].value_or(version_name(s.host_version));
  s.door_command = t["door_command"].value_or(default_door_command(s.host_version));
  s.listen = t["listen"].value_or(s.listen);
  s.nodes = int(t["nodes"].value_or(int64_t(s.nodes)));
  if (s.nodes < 1 || s.nodes > 64) {
    error = "board.toml: nodes must lie between 1 and 64";
    return std::nullopt;
  }
  s.sysop = t["sysop"].value_or(std::string());
  s.login_time = int(t["login_time"].value_or(int64_t(s.login_time)));
  s.logins_per_address = int(t["logins_per_address"].value_or(int64_t(s.logins_per_address)));
  s.login_delay_ms = int(t["login_delay_ms"].value_or(int64_t(s.login_delay_ms)));
  if (s.login_time < 1 || s.login_time > 3600 || s.logins_per_address < 1 || s.logins_per_address > 64 ||
      s.login_delay_ms < 1 || s.login_delay_ms > 600000) {
    error = "board.toml: login_time must lie between 1 and 3600, logins_per_address between 1 and 64, "
            "login_delay_ms between 1 and 600000";
    return std::nullopt;
  }
  // Must follow the check of nodes. The default leaves one node free of logins where it can: 4
  // nodes give 3, and a single node still gives 1, since 0 would fail the check below.
  s.login_nodes = int(t["login_nodes"].value_or(int64_t(std::max(1, s.nodes - 1))));
  if (s.login_nodes < 1 || s.login_nodes > s.nodes) {
    error = "board.toml: login_nodes must lie between 1 and nodes (" + std::to_string(s.nodes) + ")";
    return std::nullopt;
  }
  int64_t log_kib = t["log_limit_kib"].value_or(int64_t(s.log_limit_bytes / 1024));
  // Checked while still signed, before the conversion below, where a negative number would become
  // a huge cap. 0 is let through apart from the range, as it means no cap.
  if (log_kib != 0 && (log_kib < 16 || log_kib > 4 * 1024 * 1024)) {
    error = "board.toml: log_limit_kib must be 0 (no cap) or lie between 16 and 4194304";
    return std::nullopt;
  }
  // Multiplied in 64 bits: the largest value, 4194304 KiB, is 4294967296 bytes, one more than 32
  // bits can hold.
  s.log_limit_bytes = uint64_t(log_kib) * 1024;
  int64_t idle_minutes = t["idle_minutes"].value_or(int64_t(10));
  if (idle_minutes < 0 || idle_minutes > 24 * 60) {
    error = "board.toml: idle_minutes must lie between 0 (no limit) and 1440";
    return std::nullopt;
  }
  // Kept in milliseconds: the default of 10 minutes becomes 600000, and save_settings divides by
  // 60000 to get the minutes back. 0 stays 0, no limit.
  s.idle_limit_ms = idle_minutes * 60 * 1000;
  s.keep_case = t["keep_case"].value_or(false);
  s.node_folders = t["node_folders"].value_or(false);
  s.hardware_flow = t["hardware_flow"].value_or(true);
  s.unpacker = t["unpacker"].value_or(s.unpacker);
  if (s.unpacker != "host" && s.unpacker != "unzip") {
    error = "board.toml: unpacker must be \"host\" or \"unzip\"";
    return std::nullopt;
  }
  // As in read_limits, the references let one loop check and store all three. Here a missing key
  // keeps the value the field already has, and 0 is refused.
  struct Limit {
    const char* key;
    uint32_t& value;
  };
  for (Limit l : {Limit{"unpack_limit_mib", s.unpack_limit_mib}, Limit{"receive_limit_mib", s.receive_limit_mib},
                  Limit{"archiver_time_limit", s.archiver_time_limit}}) {
    int64_t v = t[l.key].value_or(int64_t(l.value));
    if (v < 1 || v > 65535) {
      error = std::string("board.toml: ") + l.key + " must lie between 1 and 65535";
      return std::nullopt;
    }
    l.value = uint32_t(v);
  }
  std::string zip = t["zip_program"].value_or(std::string("host"));
  if (zip == "host") s.zip_program = BoardSettings::ZipProgram::host;
  else if (zip == "info-zip") s.zip_program = BoardSettings::ZipProgram::info_zip;
  else {
    error = "board.toml: zip_program must be \"host\" or \"info-zip\"";
    return std::nullopt;
  }
  if (!read_limits(t, s.limits, error)) return std::nullopt;
  // Without a [web] table the web settings keep their starting values and none of the checks below
  // run.
  if (auto* web = t["web"].as_table()) {
    s.web.listen = (*web)["listen"].value_or(std::string());
    std::string cert = (*web)["cert"].value_or(std::string()), key = (*web)["key"].value_or(std::string());
    // True when just one of the two is given.
    if (cert.empty() != key.empty()) {
      error = "board.toml: [web] needs both cert and key, or neither (plain HTTP)";
      return std::nullopt;
    }
    // Left empty when not given: joined to the directory, an empty name would become the directory
    // itself, and save_settings could no longer tell that there is no certificate.
    if (!cert.empty()) {
      s.web.cert = (s.dir / cert).lexically_normal();
      s.web.key = (s.dir / key).lexically_normal();
    }
    s.web.plain_http_anywhere = (*web)["plain_http_anywhere"].value_or(false);
    s.web.nodes = int((*web)["nodes"].value_or(int64_t(s.web.nodes)));
    s.web.session_minutes = int((*web)["session_minutes"].value_or(int64_t(s.web.session_minutes)));
    s.web.connections_per_address =
        int((*web)["connections_per_address"].value_or(int64_t(s.web.connections_per_address)));
    // Telnet and web nodes share the 64: with 60 telnet nodes the web may have at most 4. s.nodes
    // was checked above and is at least 1, so the web never gets more than 63.
    if (s.web.nodes < 1 || s.nodes + s.web.nodes > 64 || s.web.session_minutes < 1 || s.web.session_minutes > 24 * 60 ||
        s.web.connections_per_address < 1 || s.web.connections_per_address > 64) {
      error = "board.toml: [web] nodes must lie between 1 and 64 less the telnet nodes, session_minutes between 1 and "
              "1440, connections_per_address between 1 and 64";
      return std::nullopt;
    }
  }
  // Set before the table is read, so that an entry for C in [drives] replaces the board's
  // directory.
  s.drives['C'] = s.dir;
  if (auto* drives = t["drives"].as_table()) {
    for (auto& [key, value] : *drives) {
      std::string letter(key.str());
      // Only a single letter with a string value counts; other entries are passed over without an
      // error. The letter is stored in upper case, so d = "files" makes drive D the folder files
      // in the board's directory. An absolute path replaces the directory in the join and is taken
      // as it stands.
      if (letter.size() == 1 && std::isalpha(static_cast<unsigned char>(letter[0])) && value.is_string())
        s.drives[char(std::toupper(static_cast<unsigned char>(letter[0])))] =
            (s.dir / *value.value<std::string>()).lexically_normal();
    }
  }
  return s;
}

bool save_settings(const BoardSettings& s, std::string& error) {
  // TOML integers are signed 64-bit, hence the casts of the unsigned fields. The log cap and idle
  // limit go back to KiB and minutes, the units load_settings reads.
  toml::table t{
      {"host_version", version_name(s.host_version)},
      {"version_text", s.version_text},
      {"door_command", s.door_command},
      {"listen", s.listen},
      {"nodes", s.nodes},
      {"login_time", s.login_time},
      {"logins_per_address", s.logins_per_address},
      {"login_delay_ms", s.login_delay_ms},
      {"keep_case", s.keep_case},
      {"node_folders", s.node_folders},
      {"hardware_flow", s.hardware_flow},
      {"unpacker", s.unpacker},
      {"unpack_limit_mib", int64_t(s.unpack_limit_mib)},
      {"receive_limit_mib", int64_t(s.receive_limit_mib)},
      {"archiver_time_limit", int64_t(s.archiver_time_limit)},
      {"zip_program", s.zip_program == BoardSettings::ZipProgram::host ? "host" : "info-zip"},
      {"idle_minutes", s.idle_limit_ms / 60000},
      {"log_limit_kib", int64_t(s.log_limit_bytes / 1024)},
  };
  // Left out when empty, which is also what load_settings makes of a missing key.
  if (!s.sysop.empty()) t.insert("sysop", s.sysop);
  if (s.limits.any()) {
    const util::BoardLimits& l = s.limits;
    t.insert("limits", toml::table{{"conference", int64_t(l.defaults.number)},
                                   {"packet", int64_t(l.defaults.packet)},
                                   {"packet_kb", int64_t(l.defaults.size_kb)},
                                   {"ceiling_conference", int64_t(l.ceilings.number)},
                                   {"ceiling_packet", int64_t(l.ceilings.packet)},
                                   {"ceiling_packet_kb", int64_t(l.ceilings.size_kb)},
                                   {"keep", l.keep_newest ? "newest" : "oldest"}});
  }
  // Left out while it is the default, which follows `nodes`.
  if (s.login_nodes != std::max(1, s.nodes - 1)) t.insert("login_nodes", s.login_nodes);
  if (s.web.enabled()) {
    toml::table web{{"listen", s.web.listen}, {"nodes", s.web.nodes}, {"session_minutes", s.web.session_minutes},
                    {"plain_http_anywhere", s.web.plain_http_anywhere},
                    {"connections_per_address", s.web.connections_per_address}};
    if (!s.web.cert.empty()) {
      // Written relative to the board's directory, the base load_settings joins them to. With the
      // board in /srv/board, /srv/board/tls/c.pem is saved as tls/c.pem and /etc/c.pem as
      // ../../etc/c.pem; normalising the joined path on load gives the same file again.
      web.insert("cert", s.web.cert.lexically_relative(s.dir).string());
      web.insert("key", s.web.key.lexically_relative(s.dir).string());
    }
    t.insert("web", web);
  }
  std::ofstream out(s.dir / "board.toml");
  if (!out) {
    error = "cannot write " + (s.dir / "board.toml").string();
    return false;
  }
  out << "# Zelvic BBS board settings\n" << t << "\n";
  return bool(out);
}

}  // namespace board
