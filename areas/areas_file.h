// The areas file the sysop writes: a few global settings, then one block
// per file area, in area order (the order gives the area numbers callers
// type). Every line is "key value"; '#' at a line's start makes it a
// comment.
//
//   area-file    /srv/bbs/SFFAREA.DAT
//   display-dir  /srv/bbs/display/
//   area Utilities & Archivers
//     files   /srv/bbs/files/utils
//     level   10
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavlen::areas {

enum class ListingPlace { own_dir, display_dir };
enum class EntryOrder { name, date, files_bbs };

struct AreaSetup {
    int line = 0;                         // the "area" line, for messages
    std::string title;                    // at most 40 characters
    std::string files_dir;                // where its files are (Linux path), empty for none
    std::string door_dir;                 // the record's directory field, with its trailing separator
    std::uint16_t level = 0;
    bool exact_level = false;
    std::array<std::uint16_t, 5> extra_levels{};
    ListingPlace listing = ListingPlace::own_dir;
    EntryOrder order = EntryOrder::name;
    bool subdirs = false;
    bool retired = false;                 // kept as a hidden record so later numbers stay
    std::string enigma_db;                // ENiGMA's file database, with enigma_tag
    std::string enigma_tag;
};

struct AreasConfig {
    std::string path;                     // the areas file itself
    std::string area_file;                // SFFAREA.DAT to write
    std::string display_dir;              // the door's BBSDISPLAY directory, on this system
    std::string state_file;               // what the last run saw
    std::vector<AreaSetup> areas;
};

struct ConfigError {
    int line = 0;                         // 0: the file as a whole
    std::string message;
};

// Message form used everywhere: "<file>:<line>: <what is wrong>".
std::string error_text(const std::string& file, const ConfigError& e);

// Reads the areas file's text. Relative paths count from `base_dir` (the
// areas file's directory). Directories named are checked on this system.
std::vector<ConfigError> parse_areas(const std::string& text, const std::string& base_dir,
                                     AreasConfig& out);

// Reads the file and parses it; a file that cannot be read is one error.
std::vector<ConfigError> load_areas(const std::string& path, AreasConfig& out);

// The path of the listing for area number n (1-based) on this system.
std::string listing_file(const AreasConfig& config, const AreaSetup& area, std::size_t number);

}  // namespace tavlen::areas
