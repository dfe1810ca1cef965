#include "rep/upload.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <strings.h>
#include <system_error>
#include <vector>

#include "run/door.h"
#include "host/console.h"
#include "host/programs.h"
#include "qwk/pack_list.h"
#include "rep/dispatch.h"
#include "rep/zip_listing.h"

namespace rep {
namespace {

namespace fs = std::filesystem;

constexpr int kPromptTimeout = 120;
// Reply files that could not be posted wait here for the sysop; no upload looks into it, and an
// archiver unpacking without paths never writes into it.
constexpr const char* kUnpostedDir = "mail\\unposted";

void remove_file(run::Door& d, const std::string& dos) {
  std::error_code ec;
  fs::remove(d.fs.resolve(dos), ec);
}

// The files directly in "mail" with their sizes and times, to see what an archiver left.
struct Seen {
  uintmax_t size;
  fs::file_time_type time;
};
std::map<std::string, Seen> mail_snapshot(run::Door& d) {
  std::map<std::string, Seen> out;
  std::error_code ec;
  for (fs::directory_iterator it(d.fs.resolve("mail"), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
    out[it->path().filename().string()] = Seen{it->file_size(e2), it->last_write_time(e2)};
  }
  return out;
}

// After the archiver: links are never kept, and when what it wrote passes the limit all of it goes.
void check_unpacked(run::Door& d, const std::map<std::string, Seen>& before) {
  const fs::path mail = d.fs.resolve("mail");
  std::vector<fs::path> written;
  uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(mail, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    std::string name = it->path().filename().string();
    if (it->is_symlink(e2)) {
      fs::remove(it->path(), e2);
      continue;
    }
    if (!it->is_regular_file(e2)) continue;
    Seen now{it->file_size(e2), it->last_write_time(e2)};
    auto old = before.find(name);
    if (old != before.end() && old->second.size == now.size && old->second.time == now.time) continue;
    written.push_back(it->path());
    total += now.size;
  }
  if (total <= d.unpack_limit) return;
  for (const auto& p : written) fs::remove(p, ec);
  host::host_printf(d.host, "The packet unpacked to more than %llu bytes; what it left was removed.\r",
                    static_cast<unsigned long long>(d.unpack_limit));
}

// Moves a reply file that held a reply the host refused into "mail\unposted".
void keep_unposted(run::Door& d, const std::string& name) {
  std::error_code ec;
  fs::path dir = d.fs.resolve(kUnpostedDir);
  fs::create_directories(dir, ec);
  fs::path to = dir / name;
  for (int n = 1; fs::exists(to, ec) && n < 1000; ++n) to = dir / (name + "." + std::to_string(n));
  fs::rename(d.fs.resolve("mail\\" + name), to, ec);
  if (ec) {
    host::host_printf(d.host, "The reply file mail\\%s could not be kept; the replies not posted are lost.\r",
                      name.c_str());
    return;
  }
  host::host_printf(d.host, "The reply file is kept as %s\\%s for the sysop.\r", kUnpostedDir,
                    to.filename().string().c_str());
}

}  // namespace

std::optional<std::string> mail_file(run::Door& d, const char* ext) {
  std::vector<std::string> names;
  std::error_code ec;
  const size_t n = std::char_traits<char>::length(ext);
  for (fs::directory_iterator it(d.fs.resolve("mail"), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
    std::string name = it->path().filename().string();
    // Hidden files and names no DOS path could give are passed over.
    if (name.size() <= n || name[0] == '.' || name.find('\\') != std::string::npos) continue;
    if (strcasecmp(name.c_str() + name.size() - n, ext) != 0) continue;
    names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end());
}

int rep_receive(run::Door& d, const std::string& packet) {
  host::host_printf(d.host, "\rFile %s.REP is ready for uploading.\r", d.identity.bbs_id.c_str());
  std::string answer;
  char c = 0;
  for (;;) {
    host::host_printf(d.host, "Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: ");
    answer.clear();
    if (host::host_input(d.host, answer, 20, kPromptTimeout) < 0) return 1;
    if (strcasecmp(answer.c_str(), "q") == 0) return 1;
    c = answer.empty() ? '\0' : char(std::tolower(static_cast<unsigned char>(answer[0])));
    if (c == 'x' || c == 'y' || c == 'z') break;
  }
  std::string line = std::string(1, c) + "mrecv " + packet;
  if (host::host_transfer(d.host, d.programs, line) < 0) {
    host::host_printf(d.host, "The receiver could not be started; nothing was received.\r");
    return 1;
  }
  return 0;
}

int rep_unpack(run::Door& d) {
  auto found = mail_file(d, ".rep");
  if (!found) {
    host::host_printf(d.host, "Cannot find %s file\r", "mail\\*.rep");
    return 0;
  }
  const std::string archive = "mail\\" + *found;
  if (!qwk::command_word_safe(archive)) {
    host::host_printf(d.host, "'%s' is not a file name the unpacker can take; it was removed.\r", found->c_str());
    remove_file(d, archive);
    return 0;
  }
  ZipListing listing = zip_listing_of(d.fs.resolve(archive));
  if (!listing.readable || listing.has_link) {
    host::host_printf(d.host, "%s is not a reply packet the door can unpack; it was removed.\r", archive.c_str());
    remove_file(d, archive);
    return 0;
  }
  if (listing.total_size > d.unpack_limit) {
    host::host_printf(d.host, "%s would unpack to %llu bytes, more than the %llu allowed; it was removed.\r",
                      archive.c_str(), static_cast<unsigned long long>(listing.total_size),
                      static_cast<unsigned long long>(d.unpack_limit));
    remove_file(d, archive);
    return 0;
  }

  std::string line;
  if (d.opt_unzip) {
    host::host_printf(d.host, "Executing: Info_unzip\r");
    line = "unzip -o " + archive + " -d mail";
  } else if (d.opt_pkunzip2) {
    host::host_printf(d.host, "Executing: PKunzip V2.04g\r");
    line = "pkunzip -# -o -) -+ -- -3 " + archive + " mail";
  } else {
    host::host_printf(d.host, "Executing: PKunzip V1.1\r");
    line = "pkunzip -o " + archive + " mail";
  }
  auto before = mail_snapshot(d);
  if (host::host_exec(d.host, d.programs, line, 2) < 0) return -1;
  remove_file(d, archive);
  check_unpacked(d, before);
  return 0;
}

void rep_upload(run::Door& d) {
  const std::string& id = d.identity.bbs_id;
  if (!qwk::bbs_id_safe(id)) {
    host::host_printf(d.host, "The BBS ID '%s' cannot name a reply packet; nothing can be received.\r", id.c_str());
    return;
  }
  if (rep_receive(d, "mail\\" + id + ".rep") == 1) return;
  host::host_printf(d.host, "Upload is completed\r");
  rep_unpack(d);

  auto found = mail_file(d, ".msg");
  if (!found) {
    host::host_printf(d.host, "ZIP corrupt. No '%s' file\r", "mail\\*.msg");
    return;
  }
  const std::string path = "mail\\" + *found;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(d.fs.resolve(path).c_str(), "rb"), std::fclose);
  if (!file) {
    host::host_printf(d.host, "Cannot open %s aborting.\r", path.c_str());
    remove_file(d, path);
    return;
  }
  host::host_printf(d.host, "Updating '%s'\r", path.c_str());
  Dispatch result = rep_post_replies(d, file.get());
  file.reset();
  if (result == Dispatch::unposted) keep_unposted(d, *found);
  else remove_file(d, path);
}

}  // namespace rep
