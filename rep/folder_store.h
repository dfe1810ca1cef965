// Storing a folder reply in the host.
//
// Where the host serves it, the reply goes in one request (wire::operation::post_thread or
// post_response) that the host stores in one transaction: one write to its disk per reply, and
// never a text without its post.  A host that refuses that request gets the reply as every host
// takes it: the text first (its position comes back), then the thread's header, made or
// rewritten.  The text is in the door's text buffer (d.mail.text()) before either is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace run {
struct Door;
}

namespace rep {

class FolderThreads;

// Who wrote a folder post, and when (the host's date and time words).
struct FolderPostStamp {
  std::string author;
  uint16_t date = 0, time = 0;
};

class FolderStore {
 public:
  // A new thread of `folder` with the reply as its opening post, under `number` or, where another
  // writer took that meanwhile, the next free number above it: the number it took, or nullopt
  // when the host did not take the thread.
  std::optional<uint16_t> new_thread(run::Door& d, uint16_t folder, uint16_t number, const std::string& subject,
                                     const FolderPostStamp& post, size_t text_length);
  // The reply as the newest response of thread `number` of `folder` (a full thread gives up its
  // oldest); false when the host did not take it, or the folder no longer has the thread.  The
  // thread is read through `threads` where the door rewrites it itself.
  bool response(run::Door& d, uint16_t folder, uint16_t number, const FolderPostStamp& post, size_t text_length,
                FolderThreads& threads);

 private:
  // The reply in one request; nullopt when the host refuses the request (nothing was stored).
  std::optional<int16_t> whole(run::Door& d, uint16_t operation, uint16_t folder, uint16_t number,
                               const std::string& subject, const FolderPostStamp& post, size_t text_length);
  bool store_text(run::Door& d, size_t text_length);
  bool whole_ = true;  // the host has not refused a reply in one request
};

}  // namespace rep
