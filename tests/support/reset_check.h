// Checks that one reset puts every module's state back: each module of the
// table is fresh, is dirtied as a call would leave it, and is fresh again
// after a single call of the reset.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace dk::testing {

struct ModuleState {
    const char* module;
    std::function<void()> dirty;   // leaves the module as a call would
    std::function<bool()> fresh;   // as before the first start
};

inline void expect_one_reset_clears(const std::vector<ModuleState>& modules, const std::function<void()>& reset) {
    for (const auto& m : modules) {
        EXPECT_TRUE(m.fresh()) << m.module << " before";
        m.dirty();
        EXPECT_FALSE(m.fresh()) << m.module << " dirtied";
    }
    reset();
    for (const auto& m : modules) EXPECT_TRUE(m.fresh()) << m.module << " after the reset";
}

}  // namespace dk::testing
