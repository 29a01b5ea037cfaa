// One run of tavlen-areas: every area's listing, then SFFAREA.DAT, each
// written under a temporary name beside it and renamed into place, and the
// state the next run compares with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "areas/areas_file.h"

namespace tavlen::areas {

// Exit statuses.
constexpr int exit_done = 0;
constexpr int exit_areas_file = 1;     // errors in the areas file (or the command line): nothing written
constexpr int exit_area_failed = 2;    // some area could not be read or written; the rest is whole

struct RunOptions {
    bool quiet = false;       // no progress line, no summary
    bool progress = false;    // a progress line (standard error is a terminal)
    bool full = false;        // read every area, changed or not
};

struct RunSummary {
    std::size_t areas = 0, read = 0, unchanged = 0, failed = 0;
    std::size_t listings_written = 0;
    std::uint64_t files = 0, bytes = 0, archives_opened = 0;
    bool area_file_written = false;
    double seconds = 0;
};

int run_areas(const AreasConfig& config, const RunOptions& options, std::FILE* err, RunSummary& summary);

// The summary line printed at the end.
std::string summary_text(const RunSummary& s);

// Writes bytes in place of the file at `path` (a temporary file beside
// it, synced, renamed over it). Unchanged bytes leave the file alone.
// False with `error` when it could not be written; the old file is then
// as it was.
bool replace_file(const std::string& path, const std::string& bytes, bool& written, std::string& error);

}  // namespace tavlen::areas
