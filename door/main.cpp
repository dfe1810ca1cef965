// The door's program: a task the host starts on a caller's node.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "door/help_text.h"
#include "door/startup.h"
#include "host/task_channel.h"
#include "host/link.h"
#include "run/door.h"

namespace {

// Without a channel no host answers anything.
class NoHost final : public wire::Interrupts {
 public:
  void int86(uint8_t, wire::Registers& r) override { r = wire::Registers{}; }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The sysop's question, asked without a host: the text of door/help.txt, as the manual page.
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(door::kHelpText, stdout);
    return 0;
  }
  util::SystemClock clock;
  const char* drives = std::getenv("ZELVIC_DRIVES");
  util::DosFs fs(std::filesystem::current_path(), util::DosFs::parse_drives(drives ? drives : ""),
                 std::getenv("ZELVIC_KEEP_CASE") != nullptr);

  auto env = wire::parse_task_environment(std::getenv(wire::kTaskEnvironment));
  std::unique_ptr<host::MappedImage> image;
  if (env) image = host::MappedImage::map(env->image_fd, env->image_size);

  std::vector<uint8_t> no_image(0x20000);
  wire::FarMemory memory(image ? image->bytes() : std::span<uint8_t>(no_image));
  NoHost no_host;
  std::unique_ptr<host::ChannelInterrupts> channel;
  if (image) channel = std::make_unique<host::ChannelInterrupts>(env->channel_fd);
  wire::Interrupts& ints = channel ? static_cast<wire::Interrupts&>(*channel) : no_host;

  try {
    host::HostLink link(host::this_build(), ints, memory, image ? env->data_segment : 1, clock);
    run::Door d(link, fs, args);
    door::door_run(d);
  } catch (const host::DoorExit& e) {
    std::fflush(stdout);
    return e.status;
  }
}
