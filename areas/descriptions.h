// Where a file's description comes from, in this order: the directory's
// FILES.BBS (any case), its DESCRIPT.ION, the FILE_ID.DIZ (or DESC.SDI)
// inside the file when it is an archive.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavlen::areas {

// At most this much of a FILE_ID.DIZ (or of a description file) is read.
constexpr std::size_t description_read_limit = 64 * 1024;

// A FILES.BBS or DESCRIPT.ION, read: the names in the order written, and
// each name's description text (lines joined by LF). Names are compared
// without regard to ASCII case.
struct DescriptionFile {
    std::vector<std::string> order;               // names, upper-cased, in file order
    std::map<std::string, std::string> text;      // upper-cased name -> description

    const std::string* find(std::string_view name) const;
    std::size_t index_of(std::string_view name) const;  // -1 when not named
};

std::string upper_ascii(std::string_view s);

// FILES.BBS: "NAME description", a line that starts with a blank or a tab
// continues the entry above it (a leading '|' or '+' after the blanks is
// the continuation's own mark and dropped); lines that start with any other
// byte no file name starts with are headings and skipped. DOS or Unix line
// ends; Ctrl-Z ends the text.
DescriptionFile parse_files_bbs(std::string_view text);
// DESCRIPT.ION: "NAME description" or "\"LONG NAME\" description", one line
// a file; what follows a 0x04 on a line is another program's data.
DescriptionFile parse_descript_ion(std::string_view text);

// Reads at most `limit` bytes of a regular file, without waiting on a pipe
// or device in its place. False with `error` set when it cannot be read.
bool read_small_file(const std::string& path, std::size_t limit, std::string& out, std::string& error);

enum class ArchiveKind { none, libarchive, arj };
// By the name's extension: .zip .7z .rar .lha .lzh .tar and compressed tars,
// and .arj.
ArchiveKind archive_kind(std::string_view name);

// The FILE_ID.DIZ (else DESC.SDI) at the top of the archive, at most 64 KB
// of it. True when the archive was read (with or without one); false with
// `error` for a damaged or unreadable archive.
bool archive_description(const std::string& path, ArchiveKind kind, std::string& text, std::string& error);

}  // namespace tavlen::areas
