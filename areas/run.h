// One run of tavlen-areas: every area's listing, then SFFAREA.DAT, each
// written under a temporary name beside it and renamed into place, and the
// state the next run compares with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Files replaced together: each new file is written whole under a
// temporary name beside the one it replaces, then all of them are put on
// the disk with one sync and renamed into place in the order staged (so
// SFFAREA.DAT, staged last, never names a listing not yet there), and the
// renames synced. Whatever was not renamed is removed.
class Replacements {
public:
    Replacements() = default;
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;
    ~Replacements();

    // Unchanged bytes leave the file alone (`staged` false). False with
    // `error` when the new file cannot be written; the old one stays.
    bool stage(const std::string& path, const std::string& bytes, bool& staged, std::string& error);
    // Puts every staged file in place; each one that could not be is told
    // in `errors` (its old file as it was).
    bool commit(std::vector<std::string>& errors);

private:
    struct Pending {
        std::string target, temporary;
    };
    std::vector<Pending> pending_;
};

}  // namespace tavlen::areas
