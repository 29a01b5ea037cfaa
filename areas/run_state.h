// What one run leaves for the next: per area, the settings it was written
// with, its listing's stamp and the stamps of everything it was made from,
// so that an area in which nothing changed is neither read nor written
// again; and the descriptions found inside archives, so that an archive
// is opened only when it is new or changed. Plain text, one record a line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "areas/file_base.h"

namespace tavlen::areas {

struct AreaState {
    std::string settings;                 // a digest of what the area asks for
    Stamp listing;                        // the listing as written
    std::uint64_t files = 0, bytes = 0;   // what it lists, for the summary
    std::vector<Stamp> sources;
};

struct RunState {
    std::map<std::size_t, AreaState> areas;   // by area number
};

// Text with its tabs, line ends and '%' written as %XX, and back.
std::string escape_field(const std::string& s);
std::string unescape_field(const std::string& s);

// A missing or damaged state file reads as an empty one: everything is
// then read afresh.
RunState load_state(const std::string& path);
std::string state_text(const RunState& state);
void load_archive_cache(const std::string& path, ArchiveCache& cache);
// With `prune` (every area was read in this run) only the entries used,
// so the cache does not grow forever.
std::string archive_cache_text(const ArchiveCache& cache, bool prune);

}  // namespace tavlen::areas
