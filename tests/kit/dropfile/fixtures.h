// Helpers of the drop-file tests: the hand-written files under
// tests/fixtures/dropfiles, cut to a number of lines or changed line by line,
// and the fixture each format's tests share.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/dropfile/dropfile.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVLEN_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a CR LF file, without their line ends.
inline std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The first n lines, each ended by CR LF.
inline std::string join_lines(const std::vector<std::string>& lines, std::size_t n = std::string::npos) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < n; ++i) out += lines[i] + "\r\n";
    return out;
}

// The file with line `number` (counted from 1) replaced.
inline std::string with_line(const std::string& bytes, std::size_t number, const std::string& text) {
    auto lines = split_lines(bytes);
    lines.at(number - 1) = text;
    return join_lines(lines);
}

// One drop-file format as its tests use it.
struct DropFileFormat {
    const char* file_name;                        // as the BBS names it
    bool (*read)(const std::string& path);
    void (*write)(const std::string& path);       // nullptr: nothing is written back
    const char* sample;                           // under tests/fixtures/dropfiles; nullptr: none
};

inline constexpr DropFileFormat callinfo_bbs_format{"CALLINFO.BBS", dropfile::read_callinfo_bbs, nullptr,
                                                    "CALLINFO.BBS"};
inline constexpr DropFileFormat chain_txt_format{"CHAIN.TXT", dropfile::read_chain_txt,
                                                 dropfile::write_chain_txt, "CHAIN.TXT"};
inline constexpr DropFileFormat door32_sys_format{"DOOR32.SYS", dropfile::read_door32_sys, nullptr, nullptr};
inline constexpr DropFileFormat door_sys_format{"DOOR.SYS", dropfile::read_door_sys, dropfile::write_door_sys,
                                                "DOOR.SYS"};
inline constexpr DropFileFormat dorinfo_format{"DORINFO1.DEF", dropfile::read_dorinfo, nullptr, "DORINFO1.DEF"};
inline constexpr DropFileFormat sfdoors_dat_format{"SFDOORS.DAT", dropfile::read_sfdoors_dat,
                                                   dropfile::write_sfdoors_dat, "SFDOORS.DAT"};

// The fixture of one format's tests: the kit reset, a directory for the
// file, and the format's sample file and its lines.
template <const DropFileFormat& format>
class DropFileTest : public KitTest {
protected:
    // The bytes written as the format's file and read by the kit.
    bool read(const std::string& bytes) {
        dir.write(format.file_name, bytes);
        return format.read(dir.file(format.file_name));
    }
    // The file the format writes back, beside the one it read.
    std::string written() {
        if (format.write == nullptr) {
            ADD_FAILURE() << format.file_name << " is not written back";
            return {};
        }
        const std::string name = format.file_name;
        const std::string out = "OUT" + name.substr(name.find('.'));
        format.write(dir.file(out));
        return dir.read(out);
    }
    TempDir dir;
    std::string file = format.sample ? fixture(format.sample) : std::string();
    std::vector<std::string> lines = split_lines(file);
};

}  // namespace dk::testing
