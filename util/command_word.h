// Names that go onto a command line the host splits into words: packets, archives, files.
#pragma once

#include <string_view>

namespace util {

// Whether a name may stand as one word of a command line the host splits: letters, digits and
// _ - . ~ with backslashes between non-empty components, no component "." or "..", no
// leading "-" (an option to the program) or "@" (a list file).  The host starts its programs
// without a shell, but a blank would still split the word and a leading "-" would still reach the
// program as an option.
bool command_word_safe(std::string_view name);
// The BBS ID as the packet's base name: the rule above without dots or backslashes.
bool bbs_id_safe(std::string_view id);

}  // namespace util
