// DOS paths on a Linux file system: drive letters through the DosDrive
// mapping, backslashes for slashes, and names matched without regard to
// case the way DOS would find them. The file system is reached through
// the platform's Files seam.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dk::platform { struct FileInfo; }

namespace dk::dos_path {

// Maps a DOS drive letter to a directory (the DosDrive setting).
void map_drive(char letter, std::string directory);
void clear_drives();

// Turns a path the door was given into a Linux path: backslashes become
// slashes, a drive letter becomes its DosDrive directory (without one the
// letter and colon are dropped), and each component that does not exist
// as written is looked up without regard to case. A name with no match
// stays as written.
std::string resolve(std::string_view path);
// The same for a file about to be created: the directories are looked up,
// the last name stays exactly as written.
std::string resolve_to_create(std::string_view path);

// The Linux path with every name as written: what resolve gives whenever
// that path is there, found without looking (an open that succeeds on it
// needs no lookup first).
std::string as_written(std::string_view path);

// Facts about a path (resolved as above).
bool is_regular_file(std::string_view path);
bool exists(std::string_view path);
// The file's modification time in calendar seconds, rounded down to the
// two seconds of a DOS time stamp; -1 when it does not exist.
std::int64_t time_stamp(std::string_view path);
bool remove_file(std::string_view path);
// What a Linux path names, taken as given (not resolved), links followed.
enum class PathKind : std::uint8_t { missing, regular, directory, other };
struct PathFacts {
    PathKind kind = PathKind::missing;
    std::int64_t size = 0;
};
PathFacts local_facts(const std::string& path);
// A file's modification time (calendar seconds) as a DOS time stamp holds
// it: rounded down to two seconds.
std::int64_t two_second_stamp(std::int64_t seconds);

// One directory's entries, read once, for a search that looks for many
// names in it (the drop files, the variants of a display file): each name
// is found as resolve() would find it in that directory, without a look at
// the disk per name.
class Directory {
public:
    // The directory the DOS path names ("" the current one), resolved as
    // above and read.
    explicit Directory(std::string_view dos_dir);
    // The entries could be read; when not, find() and facts() ask the
    // file system for each name as resolve() does.
    bool read() const { return read_; }
    // The Linux path of `name` in the directory: the entry of that exact
    // name, else the first one that differs from it only in case, as
    // resolve(dir + name) gives it; "" when there is none.
    std::string find(std::string_view name) const;
    // The facts of the entry find() gives, following links; false when
    // there is none. *path, when given, gets its Linux path.
    bool facts(std::string_view name, platform::FileInfo& info, std::string* path = nullptr) const;

private:
    std::string dos_dir_;
    std::string path_;                 // resolved, with its separator ("" the current one)
    std::vector<std::string> names_;   // in the directory's order
    bool read_ = false;
};

// Why a file would not open, for the sysop: the system's words, and "not a
// regular file" for what a read of regular files only refused (EINVAL).
std::string open_failure_reason(int error);

}  // namespace dk::dos_path
