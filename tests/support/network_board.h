// The door's settings for one echomail network in its working directory: `cfg/qwk.cfg` naming
// the network, whose folder `net1` holds the mailer configuration (the main address) and the
// areas file.  The door is started with "cfg" as its configuration directory.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

struct OneNetwork {
  std::string name = "Fido Net";
  std::string address = "1:234/56";
  std::string origin = "Origin";  // the areas file's first line
  std::string areas;              // its area lines, each ended by CR LF
};

void write_network(const std::filesystem::path& workdir, const OneNetwork& network);

}  // namespace testing_support
