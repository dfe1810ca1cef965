// What a count run of the door (started with util::kCountSwitch) shows, for the host that reads
// it: after the line kCountHeading, a line "  NAME (conference N): C new" for each conference,
// one "  In all: C new messages.", then what the caller's packet limits would cut, if anything.
#pragma once

namespace wire {

constexpr const char* kCountHeading = "Your next packet holds:";

}  // namespace wire
