// Helpers of the drop-file tests: the hand-written files under
// tests/fixtures/dropfiles, cut to a number of lines or changed line by line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace dk::testing
