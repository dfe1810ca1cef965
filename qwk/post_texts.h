// The texts of host-folder posts: several to a request where the host serves that
// (operation::read_texts), else one by one (operation::read_text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/link.h"
#include "host/mail_buffers.h"

namespace qwk {

class PostTexts {
 public:
  // The texts at `positions`, in their order; a text that cannot be read is empty.
  std::vector<std::string> read(host::HostLink& link, const host::MailBuffers& mail, const std::vector<uint32_t>& positions);

 private:
  static std::string one(host::HostLink& link, const host::MailBuffers& mail, uint32_t position);
  bool together_ = true;  // until the host refuses it
};

}  // namespace qwk
