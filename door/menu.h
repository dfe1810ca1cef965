// The main menu and the way out.
#pragma once

namespace run {
struct Door;
}

namespace door {

using run::Door;

// Shows the menu and runs the caller's choices until [Q] or a time-out.
void main_menu(Door& d);
// Sends the ANSI menu screen.
void show_ansi_menu(Door& d);
// Resets the node and its port (unless "/pk=1"), stops the kit.
void exit_path(Door& d);

}  // namespace door
