#include "rep/upload.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <strings.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "run/door.h"
#include "host/console.h"
#include "host/link.h"
#include "host/programs.h"
#include "rep/dispatch.h"
#include "rep/todoor_ext.h"
#include "run/pack_list.h"
#include "util/command_word.h"
#include "util/zip_listing.h"

namespace rep {
namespace {

namespace fs = std::filesystem;

constexpr int kPromptTimeout = 120;
// Reply files that could not be posted wait here for the sysop; no upload looks into it, and an
// archiver unpacking without paths never writes into it.
constexpr const char* kUnpostedDir = "mail\\unposted";
// What an earlier upload left in "mail" is moved here before the next packet is received, so that
// nothing one caller left can be taken for another caller's packet or reply file.
constexpr const char* kLeftoverDir = "mail\\leftover";
// A reply packet holds a reply file and a few files of the reader: an archive of more entries is
// no reply packet.
constexpr uint64_t kMaxEntries = 1000;

bool kept_folder(const std::string& name) {
  return strcasecmp(name.c_str(), "unposted") == 0 || strcasecmp(name.c_str(), "leftover") == 0;
}

// Every entry directly in "mail" but the two folders kept for the sysop.
std::vector<fs::path> work_entries(host::DoorIo d) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(d.fs.resolve("mail"), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_symlink(e2) && it->is_directory(e2) && kept_folder(it->path().filename().string())) continue;
    out.push_back(it->path());
  }
  return out;
}

// `name` in `dir`, with a number added when the name is taken.
fs::path free_name(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  fs::path to = dir / name;
  for (int n = 1; fs::symlink_status(to, ec).type() != fs::file_type::not_found && n < 1000; ++n)
    to = dir / (name + "." + std::to_string(n));
  return to;
}

void remove_file(host::DoorIo d, const std::string& dos) {
  std::error_code ec;
  fs::remove(d.fs.resolve(dos), ec);
}

// The files directly in "mail" with their sizes and times, to see what an archiver left.
struct Seen {
  uintmax_t size;
  fs::file_time_type time;
};
std::map<std::string, Seen> mail_snapshot(host::DoorIo d) {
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

// "mail\unposted", made when missing.  Anything else under that name (a file the packet brought)
// is removed first, so that nothing a caller sent can keep the replies from being kept.
fs::path unposted_dir(host::DoorIo d) {
  std::error_code ec;
  fs::path dir = d.fs.resolve(kUnpostedDir);
  fs::file_type type = fs::symlink_status(dir, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::directory) {
    fs::remove(dir, ec);
    dir = d.fs.resolve(kUnpostedDir);
  }
  fs::create_directories(dir, ec);
  return dir;
}

// `name` in `dir`, with a number added while the name is taken; `put` makes the file under a
// name and fails with EEXIST when the name is taken, so that nothing there is ever replaced.
template <class Put>
std::optional<fs::path> keep_under_free_name(const fs::path& dir, const std::string& name, Put put) {
  for (int n = 0; n < 100000; ++n) {
    fs::path to = dir / (n == 0 ? name : name + "." + std::to_string(n));
    if (put(to)) return to;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool write_new_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == bytes.size();
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    errno = EIO;
  }
  return ok;
}

// The reply file's first block and the replies at `spans`, or nullopt when it cannot be read.
std::optional<std::string> unposted_replies(const fs::path& file, const std::vector<ReplySpan>& spans) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) return std::nullopt;
  std::string out;
  auto piece = [&](long begin, long end) {
    if (begin < 0 || end < begin || std::fseek(f.get(), begin, SEEK_SET) != 0) return false;
    std::string bytes(size_t(end - begin), '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
    out += bytes;
    return true;
  };
  if (!piece(0, 128)) return std::nullopt;
  for (const ReplySpan& s : spans)
    if (!piece(s.begin, s.end)) return std::nullopt;
  return out;
}

// Keeps in "mail\unposted" what the sysop has to post again: the replies the host refused (with
// the file's first block), or, without `spans`, the whole reply file.
void keep_unposted(host::DoorIo d, const std::string& name, const std::vector<ReplySpan>* spans) {
  const fs::path dir = unposted_dir(d);
  const fs::path from = d.fs.resolve("mail\\" + name);
  std::optional<std::string> bytes;
  if (spans) bytes = unposted_replies(from, *spans);
  std::optional<fs::path> to;
  if (bytes)
    to = keep_under_free_name(dir, name, [&](const fs::path& p) { return write_new_file(p, *bytes); });
  else  // the whole file, also when the refused replies could not be read out of it
    to = keep_under_free_name(dir, name, [&](const fs::path& p) {
      return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) == 0;
    });
  if (!to) {
    host::host_printf(d.host, "The reply file mail\\%s could not be kept; the replies not posted are lost.\r",
                      name.c_str());
    return;
  }
  host::host_printf(d.host, "The reply file is kept as %s\\%s for the sysop.\r", kUnpostedDir,
                    to->filename().string().c_str());
}

// Before a packet is received: everything in "mail" goes to "mail\leftover".  False, with a line
// to the caller, when something could be neither moved nor removed.
bool set_aside_leftovers(host::DoorIo d) {
  std::vector<fs::path> entries = work_entries(d);
  if (entries.empty()) return true;
  std::error_code ec;
  fs::path dir = d.fs.resolve(kLeftoverDir);
  fs::create_directories(dir, ec);
  for (const fs::path& p : entries) {
    std::error_code e2;
    fs::rename(p, free_name(dir, p.filename().string()), e2);
    if (e2) fs::remove_all(p, e2);
    if (fs::symlink_status(p, e2).type() != fs::file_type::not_found) {
      host::host_printf(d.host, "mail\\%s could not be set aside; no reply packet can be received now.\r",
                        p.filename().string().c_str());
      return false;
    }
  }
  host::host_printf(d.host, "What an earlier upload left in mail was set aside in %s (%u %s).\r", kLeftoverDir,
                    unsigned(entries.size()), entries.size() == 1 ? "file" : "files");
  return true;
}

// After the upload: what its packet held besides a reply file kept for the sysop is removed.
void clear_work(host::DoorIo d) {
  for (const fs::path& p : work_entries(d)) {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
}

// The names of the ordinary files of "mail" whose extension is `ext`, in name order.
std::vector<std::string> mail_files(host::DoorIo d, const char* ext) {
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
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<std::string> mail_file(host::DoorIo d, const char* ext) {
  std::vector<std::string> names = mail_files(d, ext);
  if (names.empty()) return std::nullopt;
  return names.front();
}

std::optional<std::string> reply_file(run::Door& d) {
  std::vector<std::string> names = mail_files(d, ".msg");
  if (names.empty()) return std::nullopt;
  const std::string own = d.identity.bbs_id + ".msg";
  for (const std::string& name : names)
    if (strcasecmp(name.c_str(), own.c_str()) == 0) return name;
  return names.front();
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
  const int ran = host::host_transfer(d.host, d.programs, line);
  if (ran < 0) {
    host::host_printf(d.host, "The receiver could not be started; nothing was received.\r");
    return 1;
  }
  if (ran != 0) {
    // The receiver ended with an error: what it may have left is no packet to post from.
    host::host_printf(d.host, "The transfer did not complete.\r");
    std::error_code ec;
    fs::remove(d.fs.resolve(packet), ec);
    return 1;
  }
  return 0;
}

int rep_unpack(run::Door& d, const std::string& packet) {
  const fs::path path = d.fs.resolve("mail\\" + packet);
  std::error_code ec;
  if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec)) {
    host::host_printf(d.host, "Cannot find %s file\r", "mail\\*.rep");
    return 0;
  }
  const std::string name = path.filename().string();  // as the directory lists it
  const std::string archive = "mail\\" + name;
  if (!util::command_word_safe(archive)) {
    host::host_printf(d.host, "'%s' is not a file name the unpacker can take; it was removed.\r", name.c_str());
    remove_file(d, archive);
    return 0;
  }
  util::ZipListing listing = util::zip_listing_of(d.fs.resolve(archive));
  if (!listing.readable || listing.has_link) {
    host::host_printf(d.host, "%s is not a reply packet the door can unpack; it was removed.\r", archive.c_str());
    remove_file(d, archive);
    return 0;
  }
  if (listing.encrypted) {
    host::host_printf(d.host, "%s holds encrypted entries, which the door cannot unpack; it was removed.\r",
                      archive.c_str());
    remove_file(d, archive);
    return 0;
  }
  if (listing.entries > kMaxEntries) {
    host::host_printf(d.host, "%s holds %llu entries, more than the %llu a reply packet may; it was removed.\r",
                      archive.c_str(), static_cast<unsigned long long>(listing.entries),
                      static_cast<unsigned long long>(kMaxEntries));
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
  // The host stops the unpack once it has written the limit (in MiB, rounded up).
  const uint16_t limit_mib = uint16_t(std::min<uint64_t>((d.unpack_limit + (1u << 20) - 1) >> 20, 0xFFFF));
  if (host::host_exec(d.host, d.programs, line, 2, std::max<uint16_t>(limit_mib, 1)) < 0) return -1;
  remove_file(d, archive);
  check_unpacked(d, before);
  return 0;
}

void rep_upload(run::Door& d) {
  const std::string& id = d.identity.bbs_id;
  if (!util::bbs_id_safe(id)) {
    host::host_printf(d.host, "The BBS ID '%s' cannot name a reply packet; nothing can be received.\r", id.c_str());
    return;
  }
  if (!set_aside_leftovers(d)) return;
  // A call that ends during the upload takes what the upload brought into "mail" with it.
  struct ClearOnExit {
    run::Door& d;
    ~ClearOnExit() {
      if (std::uncaught_exceptions() > 0) clear_work(d);
    }
  } clear_on_exit{d};
  const std::string packet = id + ".rep";
  if (rep_receive(d, "mail\\" + packet) == 1) return;
  host::host_printf(d.host, "Upload is completed\r");
  rep_unpack(d, packet);

  auto found = reply_file(d);
  if (!found) {
    host::host_printf(d.host, "ZIP corrupt. No '%s' file\r", "mail\\*.msg");
    clear_work(d);
    return;
  }
  const std::string path = "mail\\" + *found;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(d.fs.resolve(path).c_str(), "rb"), std::fclose);
  if (!file) {
    host::host_printf(d.host, "Cannot open %s aborting.\r", path.c_str());
    clear_work(d);
    return;
  }
  host::host_printf(d.host, "Updating '%s'\r", path.c_str());
  std::vector<ReplySpan> refused;
  Dispatch result;
  {
    // Every reply of the packet sees one reading of the networks' files.
    run::KeepLoadedNetworks keep(d.loaded_networks);
    result = rep_post_replies(d, file.get(), &refused);
  }
  file.reset();
  // The replies the host refused, or a reply file for another board, wait for the sysop.
  if (result == Dispatch::unposted) keep_unposted(d, *found, &refused);
  if (result == Dispatch::wrong_bbs_id) keep_unposted(d, *found, nullptr);
  // A QWKE reader's area changes, from this packet only ("mail" held nothing before it).
  if (d.qwke && result != Dispatch::wrong_bbs_id) todoor_apply(d);
  clear_work(d);
  if (result == Dispatch::wrong_bbs_id) {
    run::pack_list_clear(d);
    host::host_end(wire::door_exit::refused_packet);
  }
}

}  // namespace rep
