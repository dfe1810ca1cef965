// The mailer configuration of a network (CONFIG.DOG): the system's FidoNet addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace util {
class DosFs;
}

namespace echo {

struct FidoAddress {
  int16_t zone = 0, net = 0, node = 0, point = 0;
};

constexpr int kMaxAddresses = 20;

// One record for the run, filled by each read; address 0 is the main address.  A read sets only
// what its file gives, so slots it does not reach keep an earlier read's values.
struct MailerConfig {
  int16_t address_count = 0;
  std::array<int16_t, kMaxAddresses> zones{}, nets{}, nodes{}, points{};

  FidoAddress address(int i) const {
    return FidoAddress{zones[size_t(i)], nets[size_t(i)], nodes[size_t(i)], points[size_t(i)]};
  }
};

// Reads the CONFIG.DOG of the directory in "ZELVECHO" (one file for every network) or else of the
// network's directory `network_dir` into `m`.  0 when the file was found and held at least one
// configuration line (NET, NODE, AKA, MAIL, FILES, NODELIST), -1 otherwise; a file that cannot be
// opened leaves the record as it was.
int16_t read_mailer_config(const util::DosFs& fs, const std::string& network_dir, MailerConfig& m);

}  // namespace echo
