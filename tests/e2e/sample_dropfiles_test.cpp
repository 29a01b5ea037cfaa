// The sample drop files of examples/dropfiles, as a BBS would leave them
// in the node directory: the real door reads each, reaches its menu in
// ANSI for the caller they describe, and leaves each as the BBS expects
// (DOOR.SYS written back, DOOR32.SYS and DORINFO1.DEF untouched).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/caller.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;  // the sanitizer build starts slowly
constexpr int kExit = 30'000;

std::string sample(const std::string& name) {
    return read_path(std::string(TAVLEN_SOURCE_DIR) + "/examples/dropfiles/" + name);
}

TEST(SampleDropFiles, TheDoorReadsEachAndLeavesItAsTheBBSExpects) {
    for (const char* name : {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"}) {
        SCOPED_TRACE(name);
        NodeDir node;
        node.install_sample_bbs();
        node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
        const std::string bytes = sample(name);
        ASSERT_NE(bytes, "<missing>");
        node.write(name, bytes);
        struct stat before{};
        ASSERT_EQ(::stat(node.file(name).c_str(), &before), 0);

        Caller::Options options;
        options.dir = node.path();
        Caller caller(options);
        ASSERT_TRUE(caller.read_until("ENTER CHOICE [1 2 3 ? Q P G] (45 mins)? ", kStart))
            << caller.text() << caller.stderr_text();
        EXPECT_NE(caller.raw().find("\x1b[37mTavlen Main Menu\x1b[31m"), std::string::npos);
        caller.send("q");
        EXPECT_EQ(caller.wait_exit(kExit), 10) << caller.stderr_text();

        // Every sample is of the same caller, with the same time left, so
        // even the DOOR.SYS written back holds the same bytes; that it was
        // written back shows in its inode, a new file renamed over the old.
        EXPECT_EQ(node.read(name), bytes);
        struct stat after{};
        ASSERT_EQ(::stat(node.file(name).c_str(), &after), 0);
        if (std::string(name) == "DOOR.SYS") {
            EXPECT_NE(after.st_ino, before.st_ino) << "DOOR.SYS written back";
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino) << name << " untouched";
        }
        EXPECT_NE(node.read("DOOR.LOG").find("TAVLEN - Ingrid Dahl Entered At "), std::string::npos);
    }
}

}  // namespace
}  // namespace dk::testing
