// The sample board's echomail network: the door's qwk.cfg naming it, its mailer configuration
// and areas file, one area of *.MSG files and one Squish base with a few messages each, and the
// first caller subscribed to both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace board {

// The network's directory as the door names it, and its two areas' tags.
inline constexpr const char* kSampleNetworkDir = "C:\\FIDONET\\";
inline constexpr const char* kSampleMsgArea = "ZELVIC_CHAT";
inline constexpr const char* kSampleSquishArea = "LINUX_TALK";

// `dir` is the board directory (drive C); `origin` the first line of areas.bbs (the origin text
// of the board's echo messages, then "!" and the sysop); `today` the host day number of the
// first caller's stored record.
bool make_sample_network(const std::filesystem::path& dir, const std::string& origin, const std::string& user,
                         uint16_t today, std::string& error);

}  // namespace board
