/*
 * Holds the byte-exact file helpers and the scoped directory change used by tests. A missing file
 * reads as an empty string through TempDir but as a marker through read_path, which can thus tell
 * it from an empty file.
 */
#include "tests/support/kit_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dk::testing {

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_path(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

ChangeDir::ChangeDir(const std::string& path) {
    char buf[PATH_MAX];
    // When getcwd fails previous_ stays empty, and the destructor then leaves the directory as it
    // is.
    if (::getcwd(buf, sizeof buf)) previous_ = buf;
    if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot change to " << path;
}

ChangeDir::~ChangeDir() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot change back";
}

}  // namespace dk::testing
