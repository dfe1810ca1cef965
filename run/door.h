// The run's context: everything start-up sets for the rest of the call, shared by every subsystem.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "squish/kit.h"
#include "echo/mailer_config.h"
#include "host/door_io.h"
#include "host/link.h"
#include "host/programs.h"
#include "host/services.h"
#include "host/mail_buffers.h"
#include "run/pack_list.h"
#include "run/packet_state.h"
#include "run/identity.h"
#include "run/network_cache.h"
#include "run/upload_posting.h"
#include "util/dos_path.h"
#include "util/packet_limits.h"

namespace run {

// The moments of an echo post (and of an e-mail's), for the tests that stop a door at each.
enum class PostStep {
  started,   // the reply's checks are done; nothing is written yet
  written,   // the message is whole under its temporary name
  noted,     // the reply is noted as pending
  linked,    // the message has its number in the area (the host has the e-mail)
  recorded,  // the reply is in the caller's record of posted replies
};

constexpr uint32_t kDefaultEchoTextLimit = 16 * 1024;
constexpr uint32_t kMostEchoTextLimitKib = 60;

struct Door {
  Door(host::HostLink& link, util::DosFs& fs, std::vector<std::string> args)
      : host(link), fs(fs), args(std::move(args)), mail(link), programs(link), fido_user(link) {
    kit.resolve_path = [this](const std::string& dos_path) { return this->fs.resolve(dos_path).string(); };
    // While another program keeps a base locked, the door gives its time slice to the host
    // between tries; the wait is counted on the host's clock.
    kit.pause = [this](uint32_t) {
      const int64_t before = host.clock().now_ms();
      host::host_yield(host);
      return uint32_t(std::clamp<int64_t>(host.clock().now_ms() - before, 0, 60000));
    };
  }

  host::HostLink& host;
  util::DosFs& fs;
  // The host and the file system alone, for the code that needs no more of the run.
  operator host::DoorIo() const { return {host, fs}; }
  std::vector<std::string> args;  // the command line's words, without the program name

  bool opt_zip = false;
  bool opt_unzip = false;
  bool opt_pkunzip2 = true;
  uint64_t unpack_limit = uint64_t(64) << 20;  // most bytes a reply packet may unpack to ("/unpack=N", MiB)
  // QWKE: packets carry toreader.ext and long fields, and REPs are read with them ("/qwke=off":
  // plain QWK for boards whose callers use old readers).
  bool qwke = true;
  uint16_t add_last = 50;  // an area the caller adds from his reader starts this many messages back ("/addlast=N")
  uint32_t posted_days = 30;  // how long a posted reply is remembered so that it posts once ("/posted=N"; 0: not)
  // The caller's record of posted replies as this door last read or wrote it during an upload:
  // the file's identity and size then, and the digests it held, so that each reply of the upload
  // neither reads nor checks the whole record again while nobody else has changed it.
  struct PostedRecordSeen {
    bool valid = false;
    uint64_t device = 0, inode = 0, size = 0;
    bool clean = false;  // it held trusted records only, whole ones
    std::vector<std::array<uint8_t, 32>> digests;  // those read, sorted
    std::set<std::array<uint8_t, 32>> added;      // those this door wrote behind them since
  } posted_seen;
  // The board's packet limits ("/maxnumber=N" and the other switches of util/packet_limits.h);
  // none: packets carry everything new.
  util::BoardLimits limits;
  // Most characters of a caller's text in an echo reply ("/echolimit=N", KiB); a longer one is
  // cut, with a line to the caller.  Tossers and readers of the network handle texts this long.
  uint32_t echo_text_limit = kDefaultEchoTextLimit;
  std::string tosser_busy;  // the tosser's busy file ("/busy=PATH", a DOS path); empty: none
  std::function<void(PostStep)> post_step;  // told at each moment of an echo post; tests only
  // The work folders (qwk, mail) are this node's own ("/nodedir", which the host gives when each
  // node has a folder of its own): callers on other nodes may be in the door at the same time.
  bool own_folders = false;
  // The run counts what the caller's next packet would hold and ends ("/count", what the host's
  // web page asks before the caller fetches): no menu, no packet, nothing of his is moved.
  bool count_only = false;
  std::string network_dir;  // at most 59 characters
  bool net_status_member = false;
  uint16_t folder_count = 1;
  std::string host_version_text;

  SystemIdentity identity;
  NetworkTable networks;
  echo::AreaTable areas;      // the current network's areas (the one loaded last)
  NetworkCache loaded_networks;  // each network's files as this download or upload read them
  UploadPosting posting;  // what an upload's replies share while it posts them
  echo::MailerConfig mailer;  // the current network's addresses
  squish::Kit kit;
  run::PackList pack_list;
  run::PacketState packet;
  host::MailBuffers mail;
  host::ProgramBuffers programs;  // command line and output buffer of started programs
  echo::FidoUserRecord fido_user;  // the caller's area slots of the current network
};

}  // namespace run
