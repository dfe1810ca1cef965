// Working folders of their own for each node's door (the board setting `node_folders`).
//
// With the setting on, the door of node N runs in door/nodeN/, which holds the node's own work
// folders `qwk` and `mail` (real directories) and one relative symbolic link per shared entry of
// door/: each file and folder there except the work folders, the node folders themselves, the
// door's own files of the working directory (`qwklist`, packets `*.qwk` and `*.rep`) and hidden
// names.  So control.dat, echo.net, door.id, the greeting files, the sysop's bulletins, qhigh\,
// bull\, qwk.cfg and network directories named relative to the door's folder are the board's
// shared ones, seen under the names the door uses.
//
// door/ is shared by every node, so the links are made anew each time a node's door starts and
// none leads into a node folder: an entry whose target is a node folder, lies in one, or holds
// them (door/ itself or a folder above it) gets no link and a line in the host's log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/base/log.h"
#include "board/base/settings.h"

namespace board {

// The switch the host adds to the door's command line when each node has folders of its own.
constexpr const char* kOwnFoldersSwitch = "/nodedir";

// Whether `name` (a file name in door/) is one that every node's door shares.
bool shared_door_entry(const std::string& name);

// Makes (or brings up to date) the working folder of `node`'s door and answers it: the door
// directory itself when the board keeps the classic single folder.  nullopt with `why` set when
// it cannot be made.
std::optional<std::filesystem::path> prepare_door_folder(const BoardSettings& s, uint16_t node, HostLog& log,
                                                         std::string& why);

// The door's command line: door_command's words, with the own-folders switch when it applies.
std::vector<std::string> door_argv(const BoardSettings& s);

}  // namespace board
