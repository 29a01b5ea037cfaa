/*
 * Keeps the one current platform, setting up the POSIX one at first use unless install() came
 * first, and supplies POSIX files when none are given.
 */
#include "kit/platform/seam.h"

namespace dk::platform {

namespace {
Platform installed;
bool posix_installed = false;
}  // namespace

Platform& current() {
    if (!posix_installed && installed.line == nullptr) {
        posix_installed = true;
        install_posix();
    }
    return installed;
}

void install(const Platform& p) {
    posix_installed = true;
    installed = p;
    if (installed.files == nullptr) installed.files = &posix_files();
}

}  // namespace dk::platform
