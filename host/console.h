// Console input and output: everything the caller sees and types goes through the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/link.h"

namespace host {

int host_printf(HostLink& link, const char* format, ...) __attribute__((format(printf, 2, 3)));
int host_puts(HostLink& link, std::string_view text);
// A short text the door does not wait for the host to take (a progress dot of a long scan): it
// goes from a buffer of its own, and the host has taken it before the door's next call is served,
// so it shows in its place among the door's texts.  Cut to HostLink::kProgressText bytes.
void host_show_progress(HostLink& link, std::string_view text);

// A finished input line of at most n characters; -1 when none came within `timeout` seconds
// (dest is then left as it was).
int host_input(HostLink& link, std::string& dest, size_t n, int timeout_seconds);
// The same without a time-out.
int host_getline(HostLink& link, std::string& dest, size_t n);
// The host's version text; empty when the host gave none within 5 seconds.
int host_version(HostLink& link, std::string& dest);

// A look for a line typed during a long scan.
enum class AbortCheck { none, stop_area, caller_gone };
AbortCheck host_abort_check(HostLink& link);

}  // namespace host
