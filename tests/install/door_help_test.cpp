// The door's help names its switches as its command line reader takes them: a switch the help
// shows that the reader does not know would be taken for the configuration directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "door/help_text.h"
#include "util/door_command_line.h"

TEST(DoorHelp, EverySwitchItShowsIsOneTheDoorReads) {
  const std::string help = door::kHelpText;
  // "/name" or "/name=VALUE" after a blank or "(", as the help writes them.
  const std::regex shown(R"((?:^|[ (])(/[a-z0-9]+(?:=[A-Za-z0-9]+)?))");
  int seen = 0;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), shown); it != std::sregex_iterator(); ++it) {
    std::string word = (*it)[1];
    // A placeholder stands for a value the switch takes.
    word = std::regex_replace(word, std::regex("=N$"), "=5");
    word = std::regex_replace(word, std::regex("=PATH$"), "=C:\\BUSY");
    const util::DoorCommandLine line = util::read_door_command_line({word});
    EXPECT_EQ(line.config_dir, "") << word << " is shown by the help but read as the configuration directory";
    ++seen;
  }
  EXPECT_GE(seen, 17);
}
