#include "run/packet_cut.h"

#include <algorithm>
#include <zlib.h>

namespace run {

// One deflate stream, reset for each message: a message packs on its own to at least what it
// adds to the packed packet, so the sum never falls short of the packet's packed size.
struct PacketCut::Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() { ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

PacketCut::PacketCut() = default;
PacketCut::~PacketCut() = default;
PacketCut::PacketCut(PacketCut&&) noexcept = default;
PacketCut& PacketCut::operator=(PacketCut&&) noexcept = default;

void PacketCut::start(const util::LimitSet& limits, bool keep_newest, uint64_t reserve) {
  limits_ = limits;
  keep_newest_ = keep_newest;
  full_ = email_over_ = false;
  minute_over_ = 0;
  messages_ = 0;
  packed_ = reserve;
  left_.clear();
}

uint32_t PacketCut::room(uint32_t written) const {
  if (full()) return 0;
  uint32_t r = kNoLimit;
  if (limits_.number != 0) r = limits_.number > written ? limits_.number - written : 0;
  if (limits_.packet != 0) r = std::min(r, limits_.packet - messages_);
  return r;
}

bool PacketCut::full() const { return full_ || (limits_.packet != 0 && messages_ >= limits_.packet); }

bool PacketCut::count(uint64_t bytes, bool never_cut) {
  const uint64_t most = uint64_t(limits_.size_kb) * 1024;
  if (!never_cut && most != 0 && packed_ + bytes > most) {
    full_ = true;
    return false;
  }
  ++messages_;
  packed_ += bytes;
  return true;
}

uint64_t PacketCut::packed_size(const uint8_t* bytes, size_t size) {
  if (!deflater_) deflater_ = std::make_unique<Deflater>();
  Deflater& d = *deflater_;
  if (!d.ready) return size;
  deflateReset(&d.z);
  uint8_t out[16384];
  d.z.next_in = const_cast<uint8_t*>(bytes);
  d.z.avail_in = uInt(size);
  int r = Z_OK;
  do {
    d.z.next_out = out;
    d.z.avail_out = sizeof out;
    r = deflate(&d.z, Z_FINISH);
  } while (r == Z_OK);
  // The packer stores what does not shrink.
  return std::min<uint64_t>(d.z.total_out, size);
}

}  // namespace run
