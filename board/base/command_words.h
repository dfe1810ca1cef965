// The words of a command line (the door's command, a program a door starts, an areas line).
#pragma once

#include <string>
#include <vector>

namespace board {

// Splits a command line into words; double quotes group words with blanks.
std::vector<std::string> split_words(const std::string& line);

}  // namespace board
