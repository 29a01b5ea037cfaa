// TempDir's life: apart from the rest of the fixtures, so that bench_monkey,
// which links no test framework, compiles it in as it does the caller.
#include <stdlib.h>

#include <filesystem>

#include "tests/support/kit_fixture.h"

namespace dk::testing {

TempDir::TempDir() {
    char tmpl[] = "/tmp/tavlen-test-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

}  // namespace dk::testing
