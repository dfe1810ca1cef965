// Entries of qwk\newfiles.dat, the list of new files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace run {
struct Door;
}

namespace qwk {

// One entry with "\n" line ends: "%-16s  Lib=%d, Size=%ld" of the upper-cased name, the library
// number as printed and the size, then the description (whose lines end with CR), then "\n\n".
std::string newfiles_entry(std::string_view name, int library, int32_t size, std::string_view description);

// Appends one entry to qwk\newfiles.dat in text mode; false (the entry lost) when the file cannot
// be opened.  A write that fails is noted in the packet state as a failed write.
bool newfiles_append(run::Door& d, std::string_view name, int library, int32_t size, std::string_view description);

}  // namespace qwk
