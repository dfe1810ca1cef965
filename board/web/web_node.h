// One door run on a web node.  The node's caller is a script (door_script.h) that answers the
// door's menu and questions; the node's transfers need no program on a line: a download is handed
// to the HTTP response that waits for it, an upload is the body the caller sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "board/core/core.h"
#include "board/web/door_script.h"

namespace board::web {

class WebNode final : public CallerPort {
 public:
  // `upload`: the reply packet the caller sent (an upload's errand), which the door receives.
  WebNode(uint16_t node, std::string caller, DoorScript script, std::filesystem::path upload);
  ~WebNode() override;

  uint16_t node() const { return node_; }
  const std::string& caller() const { return caller_; }
  Errand errand() const { return script_.errand; }

  // CallerPort.
  void write(std::string_view bytes) override;
  bool connected() const override { return connected_; }
  HandOver hand_over(const ProgramPlan& plan) override;

  // The door waits for input: answers its question when the script knows it.  Returns the line
  // to type (with its Enter), or nullopt.
  std::optional<std::string> next_answer();
  void hang_up() { connected_ = false; }

  // What the door showed, as text, from its first question on (its greeting left out).
  std::string shown() const;
  // What a count run showed of the next packet: its lines after wire::kCountHeading (empty when
  // the door showed no count).
  std::string counts() const;

  // The packet the door handed over: a descriptor of its own for each response that sends it.
  bool packet_waiting() const { return packet_fd_ >= 0; }
  int packet_copy() const;  // -1 when none waits or it cannot be duplicated
  uint64_t packet_size() const { return packet_size_; }
  const std::string& packet_name() const { return packet_name_; }
  // The hand-over is over (the door was told how it went): the packet goes.
  void packet_done();

 private:
  uint16_t node_;
  std::string caller_;
  DoorScript script_;
  std::filesystem::path upload_;
  std::string screen_;
  size_t answered_at_ = 0;  // the screen up to here has been answered
  size_t shown_from_ = std::string::npos;
  bool connected_ = true;
  int answers_ = 0;
  int packet_fd_ = -1;
  uint64_t packet_size_ = 0;
  std::string packet_name_;
};

}  // namespace board::web
