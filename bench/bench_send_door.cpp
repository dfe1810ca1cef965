// A door for the transfer benchmark: started by zelvic-host serve on a caller's node, it attaches
// as the door does and has the host's loader send one file over the caller's line, then ends.
//
//   bench_send_door LOADER-COMMAND...      (e.g. "zmsend big.qwk", a path of the door directory)
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/attach.h"
#include "host/channel.h"
#include "host/link.h"
#include "host/programs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  auto env = host::parse_task_environment(std::getenv(host::kTaskEnvironment));
  if (!env) return 3;
  auto image = host::MappedImage::map(env->image_fd, env->image_size);
  if (!image) return 3;
  host::FarMemory memory(image->bytes());
  host::ChannelInterrupts channel(env->channel_fd);
  util::SystemClock clock;
  try {
    host::HostLink link(host::this_build(), channel, memory, env->data_segment, clock);
    if (!host::host_present(link)) return 4;
    host::host_attach(link);
    host::ProgramBuffers buffers(link);
    return host::host_transfer(link, buffers, line) < 0 ? 5 : 0;
  } catch (const host::DoorExit& e) {  // the caller went, or the host refused the attach
    return 6;
  }
}
