// The door's exit status says why it ended; the host cannot see the rest of the call and logs it.
#pragma once

namespace wire {

namespace door_exit {
constexpr int quit = 0;            // the caller chose [Q] (or no host runs)
constexpr int cannot_run = 2;      // a setting or the door's memory does not let it run
constexpr int timed_out = 3;       // no choice at the menu in time
constexpr int in_use = 4;          // the door runs on another node
constexpr int refused_packet = 5;  // a reply packet for another board
constexpr int hung_up = 6;         // the caller has gone
}  // namespace door_exit

}  // namespace wire
