#include "run/networks.h"

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/mailer_config.h"
#include "run/door.h"
#include "run/user_areas.h"
#include "util/text_file.h"

namespace run {

void load_all_networks(run::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) {
    bool areas_read = false;
    number_network_areas(d, i, &areas_read);
    if (!areas_read) continue;
    // With this network current, the caller's slots are loaded; a record he has used before is
    // stored again with the date of this call.
    if (load_user_areas(d) == 1 && d.fido_user.saved_date() != 0) save_user_areas(d);
  }
}

uint16_t number_network_areas(run::Door& d, int network, bool* areas_read) {
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  net.net_area_count = load_network_areas(d, network, areas_read);
  net.net_area_tags.clear();
  for (size_t a = 0; a < net.net_area_count && a < d.areas.entries.size(); ++a)
    net.net_area_tags.push_back(d.areas.entries[a].tag);
  return net.net_area_count;
}

bool same_area_as_numbered(const run::NetworkEntry& net, int a, uint16_t count, const echo::AreaTable& areas) {
  if (a < 0 || a >= int(count) || size_t(a) >= areas.entries.size() || a >= int(net.net_area_count)) return false;
  if (net.net_area_tags.size() != net.net_area_count) return count == net.net_area_count;
  return net.net_area_tags[size_t(a)] == areas.entries[size_t(a)].tag;
}

namespace {

// Reads the network's files into the run; whether its areas file was read, and the area count.
std::pair<bool, uint16_t> read_network_files(run::Door& d, int network) {
  d.network_dir = util::fit(d.networks.slots[size_t(network)].net_path, 59);
  if (echo::read_mailer_config(d.fs, d.network_dir, d.mailer) != 0) {
    // The table must not go on describing the network loaded before.
    d.areas.entries.clear();
    d.areas.area_count = 0;
    return {false, 0};
  }
  if (echo::read_areas_bbs(d, d.kit, d.areas, d.network_dir + "areas.bbs") != 0) return {false, 0};
  return {true, uint16_t(d.areas.area_count)};
}

}  // namespace

uint16_t load_network_areas(run::Door& d, int network, bool* areas_read) {
  NetworkCache& cache = d.loaded_networks;
  if (cache.active) {
    if (auto it = cache.networks.find(network); it != cache.networks.end()) {
      const LoadedNetwork& n = it->second;
      d.network_dir = n.dir;
      d.mailer = n.mailer;
      d.areas = n.areas;
      if (areas_read) *areas_read = n.areas_read;
      return n.area_count;
    }
  }
  const auto [read, count] = read_network_files(d, network);
  if (cache.active) cache.networks[network] = LoadedNetwork{read, count, d.network_dir, d.mailer, d.areas};
  if (areas_read) *areas_read = read;
  return count;
}

}  // namespace run
