// The packet's limits as it is built: how many more messages a conference and the packet take,
// the packed size so far, and what the packet left out of each conference (told in the packet's
// bulletin of what was left out, qwk/limits_notice.h).  Without limits nothing is counted or cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/packet_limits.h"

namespace run {

// What one conference had beyond what the packet holds.
struct LeftOut {
  uint16_t conference = 0;
  std::string name;          // the area's tag or the folder's name
  uint32_t count = 0;        // messages; with numbers_only, the numbers first..last (gaps included)
  uint32_t first = 0, last = 0;  // their numbers in the area (0: not numbered, host folders)
  bool numbers_only = false;     // a *.MSG area: counted by numbers, without looking at each file
  bool skipped = false;          // kept the newest: these were passed over and will not come
};

class PacketCut {
 public:
  PacketCut();
  ~PacketCut();
  PacketCut(PacketCut&&) noexcept;
  PacketCut& operator=(PacketCut&&) noexcept;

  // The limits of this packet; `reserve` is what the packet's other files will take when packed.
  void start(const util::LimitSet& limits, bool keep_newest, uint64_t reserve);
  bool on() const { return limits_.any(); }
  bool keep_newest() const { return keep_newest_; }
  const util::LimitSet& limits() const { return limits_; }

  // How many more messages a conference that holds `written` of this packet may take; kNoLimit
  // when nothing limits it, 0 once the packet is full.
  static constexpr uint32_t kNoLimit = UINT32_MAX;
  uint32_t room(uint32_t written) const;
  // The packet takes no more messages (by count or by size).
  bool full() const;
  void set_full() { full_ = true; }

  uint32_t messages() const { return messages_; }
  uint64_t packed_bytes() const { return packed_; }
  // Counts one message of `bytes` packed bytes; false (and nothing counted) when it would take
  // the packet past its size limit, unless `never_cut`.
  bool count(uint64_t bytes, bool never_cut);
  // Back to counts of earlier (messages taken back out).
  void restore_counts(uint32_t messages, uint64_t packed) {
    messages_ = messages;
    packed_ = packed;
  }
  // The packed size of `size` bytes of messages.dat, measured the way the packer packs them.
  uint64_t packed_size(const uint8_t* bytes, size_t size);

  void note_left_out(LeftOut left) { left_.push_back(std::move(left)); }
  const std::vector<LeftOut>& left_out() const { return left_; }
  // Names the notes from `from` on (an area's, once its scan is over).
  void name_left_out(size_t from, const std::string& name) {
    for (size_t i = from; i < left_.size(); ++i) left_[i].name = name;
  }
  // E-mail alone passed a limit: it all came, and nothing else fitted.
  bool email_over() const { return email_over_; }
  void set_email_over() { email_over_ = true; }
  // The host folders' posts of one minute (`posts` of them) came whole past a limit.
  uint32_t minute_over() const { return minute_over_; }
  void set_minute_over(uint32_t posts) { minute_over_ = posts; }

 private:
  struct Deflater;
  util::LimitSet limits_;
  bool keep_newest_ = false;
  bool full_ = false;
  bool email_over_ = false;
  uint32_t minute_over_ = 0;
  uint32_t messages_ = 0;
  uint64_t packed_ = 0;
  std::vector<LeftOut> left_;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace run
