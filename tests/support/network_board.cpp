/*
 * Creates the two folders first and then fills them with three small text files built from one
 * network's fields.
 */
#include "tests/support/network_board.h"

#include "tests/support/files.h"

namespace testing_support {

void write_network(const std::filesystem::path& workdir, const OneNetwork& network) {
  for (const char* dir : {"cfg", "net1"}) std::filesystem::create_directories(workdir / dir);
  write_file(workdir / "cfg" / "qwk.cfg", "1\r\n" + network.name + "\r\nnet1\r\n");
  write_file(workdir / "net1" / "CONFIG.DOG", "NODE " + network.address + "\r\n");
  // With no areas given, the file holds just the origin line.
  write_file(workdir / "net1" / "areas.bbs", network.origin + "\r\n" + network.areas);
}

}  // namespace testing_support
