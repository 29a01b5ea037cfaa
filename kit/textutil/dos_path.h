// DOS paths on a Linux file system: drive letters through the DosDrive
// mapping, backslashes for slashes, and names matched without regard to
// case the way DOS would find them. The file system is reached through
// the platform's Files seam.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Why a file would not open, for the sysop: the system's words, and "not a
// regular file" for what a read of regular files only refused (EINVAL).
std::string open_failure_reason(int error);

}  // namespace dk::dos_path
