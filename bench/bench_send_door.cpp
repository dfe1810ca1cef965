// A door for the transfer benchmarks and tests: started by zelvic-host serve on a caller's node,
// it attaches as the door does and has the host's loader run one transfer after another over the
// caller's line, then ends.
//
//   bench_send_door LOADER-COMMAND [; LOADER-COMMAND]...
//     e.g. "zmsend big.qwk ; zmrecv up%N.rep" (paths of the door directory); %N is the node's
//     number.  The door ends with status 5 at the first transfer the host reports failed.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/attach.h"
#include "host/task_channel.h"
#include "host/link.h"
#include "host/programs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> lines(1);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == ";") lines.emplace_back();
    else lines.back() += (lines.back().empty() ? "" : " ") + std::string(argv[i]);
  }
  auto env = wire::parse_task_environment(std::getenv(wire::kTaskEnvironment));
  if (!env) return 3;
  auto image = host::MappedImage::map(env->image_fd, env->image_size);
  if (!image) return 3;
  wire::FarMemory memory(image->bytes());
  host::ChannelInterrupts channel(env->channel_fd);
  util::SystemClock clock;
  try {
    host::HostLink link(host::this_build(), channel, memory, env->data_segment, clock);
    if (!host::host_present(link)) return 4;
    const std::string node = std::to_string(host::host_attach(link));
    host::ProgramBuffers buffers(link);
    for (std::string line : lines) {
      for (size_t at; (at = line.find("%N")) != std::string::npos;) line.replace(at, 2, node);
      if (host::host_transfer(link, buffers, line) != 0) return 5;
    }
    return 0;
  } catch (const host::DoorExit& e) {  // the caller went, or the host refused the attach
    return 6;
  }
}
