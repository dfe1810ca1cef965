// The host's own zip writer: what zip and pkzip lines run unless the board asks for Info-ZIP.
//
// It takes the command line the host plans for zip ("zip -j ARCHIVE NAME..." with "-@" for
// names read one a line from `names`) and behaves as zip does there: names go in without their
// paths, an archive already there is added to (an entry of the same name is replaced), a file
// deflate does not shrink is stored, and one line per file is printed ("  adding: NAME (deflated
// N%)", "updating: ..." for a replaced one).  Deflate runs on every core (parallel_deflate.h).  A
// new archive is written as the deflate data comes (zip_stream.h).  An archive to add to goes
// through libzip, which is handed the finished deflate data with its sizes and CRC, so it copies
// the bytes and compresses nothing itself; there the deflate data of a large file waits in an
// unnamed temporary file beside the archive, never in memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "board/archive/parallel_deflate.h"

namespace board {

class AheadSlices;

// Runs the line; answers zip's exit status (0 done, 12 nothing to do, 3 the archive is no zip
// file, 15 it could not be written, 18 some files could not be read, 16 a bad command line).
// `ahead`, if given, holds slices of a file deflated ahead (pack_ahead.h); the file they fit
// takes them where its bytes are unchanged.
int run_zip_writer(const std::vector<std::string>& argv, std::FILE* names, std::FILE* out,
                   const DeflateOptions& options = {}, const AheadSlices* ahead = nullptr);

}  // namespace board
