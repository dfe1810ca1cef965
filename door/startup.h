// The steps of start-up, each usable on its own.
#pragma once

#include <cstdint>
#include <cstdio>

namespace run {
struct Door;
}

namespace door {

using run::Door;

// Attach, version gate, command line, configuration, banner, node lock, folder count, identity,
// stale packet removal and the kit; `console` takes the "not running" text.
void door_startup(Door& d, std::FILE* console);

void read_command_line(Door& d);
bool version_gate(Door& d);
bool take_node_lock(Door& d);
uint16_t count_folders(Door& d);

// Runs the door from start-up to its end; ends by throwing host::DoorExit.
[[noreturn]] void door_run(Door& d);

}  // namespace door
