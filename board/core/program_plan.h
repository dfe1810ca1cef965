// How a command line a task hands to the host becomes a program run here.
//
// No shell is involved: the line is split into words, its DOS paths are resolved in the task's
// working directory, and the program name is mapped: zip and pkzip run Info-ZIP zip with the
// paths left out of the archive (a packet is flat), unzip and pkunzip run Info-ZIP unzip into the
// target directory without paths, and the X, Y and Zmodem programs run lrzsz.  A path with a ".."
// component, or a program the host does not know, is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/dos_path.h"

namespace board {

struct ProgramPlan {
  enum class Kind { archiver, send, receive } kind = Kind::archiver;
  std::vector<std::string> argv;       // argv[0] is the program's name, looked up on PATH
  std::optional<std::filesystem::path> list_file;  // zip -@: the list of DOS names to feed it
  std::filesystem::path file;          // a transfer's file: the one sent, or where a received one goes
  std::string protocol;                // "Z", "Y" or "X" for transfers
  // An unzip or pkunzip line: the archive and the directory it unpacks into.
  std::optional<std::filesystem::path> unpack_archive;
  std::filesystem::path unpack_target;
  bool host_zip = false;               // a zip line the host's own zip writer runs, not Info-ZIP
};

// A DOS path of a task's command line resolved in its working directory; nullopt with `why` set
// for an empty path or one with a ".." component.
std::optional<std::filesystem::path> task_path(const std::string& dos, const util::DosFs& fs, std::string& why);

// An archiver line (service 22); nullopt with `why` set when it is refused.
std::optional<ProgramPlan> plan_archiver(const std::string& line, const util::DosFs& fs, std::string& why);
// A transfer line for the loader (service 15).
std::optional<ProgramPlan> plan_transfer(const std::string& line, const util::DosFs& fs, std::string& why);

}  // namespace board
