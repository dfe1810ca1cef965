#include "squish/read_ahead.h"

namespace squish {

bool ReadAhead::fill(File& sqd, const std::array<uint8_t, kBaseHeaderSize>& raw, uint64_t at, uint32_t length) {
  valid_ = false;
  // A view still shows the last piece: that one stays with it, and the next is read anew.
  if (!bytes_ || bytes_.use_count() > 1) bytes_ = std::make_shared<std::vector<uint8_t>>();
  if (bytes_->size() < length) bytes_->resize(length);
  if (!sqd.read_at(at, std::span<uint8_t>(bytes_->data(), length))) return false;
  raw_ = raw;
  at_ = at;
  length_ = length;
  valid_ = true;
  return true;
}

std::optional<std::span<const uint8_t>> ReadAhead::find(const std::array<uint8_t, kBaseHeaderSize>& raw, uint64_t at,
                                         uint64_t length) const {
  if (!valid_ || at < at_ || at - at_ > length_ || length > length_ - (at - at_) || raw != raw_) return std::nullopt;
  return std::span<const uint8_t>(bytes_->data() + (at - at_), size_t(length));
}

}  // namespace squish
