/*
 * Gives each fuzz target a private directory and a kit in its first state for every input. The
 * directory's path is made once and kept for the process, while the files in it come and go with
 * each run. run_with_fake_platform turns the exit exception into a status.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "kit/control.h"
#include "kit/kit_state.h"

namespace dk::fuzz {

const std::string& scratch_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tavlen-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string scratch_file(const std::string& name) { return scratch_dir() + "/" + name; }

void write_file(const std::string& name, std::string_view bytes) {
    std::FILE* f = std::fopen(scratch_file(name).c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void remove_scratch_files() {
    DIR* d = ::opendir(scratch_dir().c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        ::unlink(scratch_file(name).c_str());
    }
    ::closedir(d);
}

int run_with_fake_platform(const std::function<void(platform::FakePlatform&)>& body) {
    if (::chdir(scratch_dir().c_str()) != 0) return -1;
    dk::control.reset();
    dk::reset_kit_for_tests();
    // Stays -1 unless the body ends in a ProcessExit.
    int status = -1;
    {
        platform::FakePlatform fake;
        try {
            body(fake);
        } catch (const platform::ProcessExit& e) {
            status = e.status;
        }
    }
    // The body may have moved to another directory, as a DoorDir line does, so the scratch
    // directory is made current again.
    if (::chdir(scratch_dir().c_str()) != 0) return status;
    return status;
}

}  // namespace dk::fuzz
