// The steps of start-up, each usable on its own.
#pragma once

#include <cstdint>
#include <cstdio>

namespace door {

struct Door;

// Attach, version gate, command line, configuration, banner, node lock, folder count, identity,
// stale packet removal and the kit; `console` takes the "not running" text.
void door_startup(Door& d, std::FILE* console);

void read_command_line(Door& d);
bool version_gate(Door& d);
bool take_node_lock(Door& d);
uint16_t count_folders(Door& d);

}  // namespace door
