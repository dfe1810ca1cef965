// Starting and stopping the message-base kit once per run.
#pragma once

namespace door {

struct Door;

struct KitState {
  bool attempted = false;
  bool started = false;
};

// Starts the kit with default zone 1 the first time; later calls answer success at once.
bool door_kit_start(Door& d);
void door_kit_stop(Door& d);

}  // namespace door
