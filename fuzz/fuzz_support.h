// What the fuzz targets share: a scratch directory of their own, a kit
// reset to its first state with the fake platform, and a run that turns
// the door's end (dk::leave) into a return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kit/platform/fake_platform.h"

namespace dk::fuzz {

// The target's scratch directory (made once per process); the current
// directory is set back to it before every input.
const std::string& scratch_dir();
std::string scratch_file(const std::string& name);
void write_file(const std::string& name, std::string_view bytes);
void remove_scratch_files();

// Resets dk::control, the kit's state and the local screen, installs a
// fresh fake platform for the duration of body, and returns the exit
// status if the door ended (-1 when it did not).
int run_with_fake_platform(const std::function<void(platform::FakePlatform&)>& body);

}  // namespace dk::fuzz
