// The networks' files as one download or upload read them: each network's CONFIG.DOG and
// areas.bbs are read once for all the steps of a download and all the replies of an upload.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "echo/areas_bbs.h"
#include "echo/mailer_config.h"

namespace run {

struct LoadedNetwork {
  bool areas_read = false;
  uint16_t area_count = 0;
  std::string dir;
  echo::MailerConfig mailer;
  echo::AreaTable areas;
};

struct NetworkCache {
  bool active = false;  // during a download, and while an upload posts its replies
  std::map<int, LoadedNetwork> networks;
  // While an upload posts: the network whose caller's record the run's FidoUserRecord holds,
  // loaded (and stored with this call's date) for an earlier reply; -1 when none is known.
  // run::load_user_areas and run::clear_user_areas forget it.
  int user_areas_of = -1;
};

// Keeps what the networks' loads read while it lives (run/networks.h), and forgets it after: the
// next upload or download reads the files again.
class KeepLoadedNetworks {
 public:
  explicit KeepLoadedNetworks(NetworkCache& cache) : cache_(cache) { cache_.active = true; }
  ~KeepLoadedNetworks() {
    cache_.active = false;
    cache_.networks.clear();
    cache_.user_areas_of = -1;
  }
  KeepLoadedNetworks(const KeepLoadedNetworks&) = delete;
  KeepLoadedNetworks& operator=(const KeepLoadedNetworks&) = delete;

 private:
  NetworkCache& cache_;
};

}  // namespace run
