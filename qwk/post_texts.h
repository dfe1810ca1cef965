// The texts of host-folder posts: several to a request where the host serves that
// (operation::read_texts), else one by one (operation::read_text); and in a walk of the threads
// begun with walk_new, those of a thread's new posts along with the thread (next_with_texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/link.h"
#include "host/mail_buffers.h"

namespace qwk {

class PostTexts {
 public:
  // The texts at `positions`, in their order; a text that cannot be read is empty.  Those that
  // came with the thread last given (when it listed these positions) are not asked for again.
  std::vector<std::string> read(host::HostLink& link, const host::MailBuffers& mail, const std::vector<uint32_t>& positions);
  // The next thread of a walk begun with walk_new into the folder header, with the texts of its
  // new posts where the host gives them along; next's result.
  int16_t next_thread(host::HostLink& link, const host::MailBuffers& mail);

 private:
  static std::string one(host::HostLink& link, const host::MailBuffers& mail, uint32_t position);
  bool together_ = true;  // until the host refuses it
  bool along_ = true;     // until the host refuses it
  std::vector<uint32_t> given_positions_;  // those the host listed with the thread last given
  std::vector<std::string> given_;         // the texts of the first of them
};

}  // namespace qwk
