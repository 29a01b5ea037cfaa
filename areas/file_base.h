// An area's files as they are on disk (or in ENiGMA's file database),
// turned into listing entries with their descriptions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "areas/areas_file.h"
#include "areas/listing_format.h"

namespace tavlen::areas {

// What a later run compares to see that nothing changed: a directory's
// modification and change times, or a file's size and modification time.
struct Stamp {
    char kind = 'D';           // 'D' a directory, 'F' a file (a description source, a database)
    std::string path;
    std::int64_t a = 0;        // D: mtime ns; F: size (-1 for absent)
    std::int64_t b = 0;        // D: ctime ns; F: mtime ns
};

// Whether the thing a stamp describes is as it was.
bool stamp_holds(const Stamp& s);
Stamp file_stamp(const std::string& path);

// Descriptions found inside archives, kept between runs so that an archive
// is opened only when it is new or changed.
struct ArchiveKey {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator<(const ArchiveKey& o) const {
        return std::tie(dev, ino, size, mtime_ns) < std::tie(o.dev, o.ino, o.size, o.mtime_ns);
    }
};
struct ArchiveCache {
    std::map<ArchiveKey, std::string> known;   // what a lookup found, "" for no description
    std::map<ArchiveKey, bool> used;           // looked up in this run (the rest is dropped)
    bool changed = false;
};

struct ScanResult {
    std::vector<Entry> entries;
    std::vector<Stamp> stamps;
    std::vector<std::string> warnings;        // the area is written all the same
    std::string error;                        // the area could not be read: nothing written
    std::vector<std::string> top_names;       // what its directory held (directory_names)
    std::uint64_t archives_opened = 0;
};

// Hooks for the progress line: called once per file listed.
using FileSeen = void (*)(void* context, bool archive_opened);

// Every regular file under the area's directory (sub-directories when it
// asks), skipping dot files, the listing and description files, anything
// not a regular file, and symbolic links that lead out of the directory.
ScanResult scan_directory(const AreaSetup& area, ArchiveCache& cache, FileSeen seen, void* context);

// The names in a directory, sorted, less dot files and listings: what must
// be the same after a listing was renamed into it for its stamp to be
// taken again. Empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& dir);

// The files of an ENiGMA file area, from its database opened read-only.
ScanResult scan_enigma(const AreaSetup& area);

}  // namespace tavlen::areas
