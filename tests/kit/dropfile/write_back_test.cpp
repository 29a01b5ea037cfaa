// The drop file written back at the door's end, under a full disk and every
// other failure the file seam can give: the BBS's file is either the new
// one, whole, or the old one byte for byte; the sysop hears of a failure
// and the errorlevel is the door's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "kit/control.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::control;
using dk::platform::FileCall;
using dk::platform::FileFault;

struct Format {
    const char* name;
    const char* fixture;          // under tests/fixtures/dropfiles; none for EXITINFO.BBS
    const char* file;             // the name the BBS gave it
    std::size_t exitinfo_size = 0;
};

const Format formats[] = {
    {"CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT"},
    {"SFDOORS.DAT", "SFDOORS.DAT", "SFDOORS.DAT"},
    {"DOOR.SYS of 52 lines", "DOOR.SYS", "DOOR.SYS"},
    {"DOOR.SYS of 31 lines", "DOOR31.SYS", "DOOR.SYS"},
    {"DOOR.SYS short form", "DOORSHRT.SYS", "DOOR.SYS"},
    {"EXITINFO.BBS of 476 bytes", nullptr, "EXITINFO.BBS", 476},
    {"EXITINFO.BBS of 1000 bytes", nullptr, "EXITINFO.BBS", 1000},
    {"EXITINFO.BBS of 1493 bytes", nullptr, "EXITINFO.BBS", 1493},
    {"EXITINFO.BBS of 4000 bytes", nullptr, "EXITINFO.BBS", 4000},
};

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

class WriteBackTest : public dk::testing::KitTest {
protected:
    WriteBackTest() : cd_(dir.path()) {}

    // Starts the kit on the format's file with its permissions set apart,
    // and lets a minute pass with time taken off, so that the write-back
    // changes the file.
    void start(const Format& f) {
        control.reset();
        dk::reset_kit_for_tests();
        fake.files.clear_faults();
        fake.files.failures = 0;
        fake.console.reports.clear();
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
        if (f.exitinfo_size != 0) {
            dir.write("DORINFO1.DEF", dk::testing::fixture("DORINFO1.DEF"));
            dir.write(f.file, random_bytes(f.exitinfo_size));
        } else {
            dir.write(f.file, dk::testing::fixture(f.fixture));
        }
        ::chmod(dir.file(f.file).c_str(), 0640);
        original = dir.read(f.file);
        dk::start();
        ASSERT_NE(control.drop_file_kind, dk::kind_none);
        fake.clock.advance(60);
        control.minutes_left = static_cast<std::int16_t>(control.minutes_left - 7);
    }

    int leave() { return dk::testing::exit_status([] { dk::leave(10, false); }); }

    // Nothing but the BBS's own files is left in the directory.
    void expect_no_strays(const Format& f) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
        std::set<std::string> expected = {f.file};
        if (f.exitinfo_size != 0) expected.insert("DORINFO1.DEF");
        EXPECT_EQ(names, expected);
    }

    unsigned mode_of(const std::string& name) const {
        struct stat st{};
        ::stat(dir.file(name).c_str(), &st);
        return st.st_mode & 07777;
    }

    dk::testing::TempDir dir;
    std::string original;

private:
    dk::testing::ChangeDir cd_;
};

TEST_F(WriteBackTest, ReplacesTheFileAndKeepsItsPermissions) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        start(f);
        EXPECT_EQ(leave(), 10);
        const std::string back = dir.read(f.file);
        EXPECT_NE(back, original);
        if (f.exitinfo_size == 4000) {
            EXPECT_EQ(back.substr(2363), original.substr(2363)) << "the tail kept";
        }
        EXPECT_EQ(mode_of(f.file), 0640u);
        EXPECT_EQ(fake.console.reports.find("Drop file"), std::string::npos) << fake.console.reports;
        expect_no_strays(f);
        EXPECT_GE(fake.files.calls(FileCall::sync), 2) << "the file and its directory";
    }
}

// The disk fills at the first write, the second, ... until the write-back
// needs fewer writes than that; also as a write that takes half its bytes
// before the disk is full.
TEST_F(WriteBackTest, AFullDiskAtAnyWriteLeavesTheOldFileWhole) {
    for (const Format& f : formats) {
        for (bool partial : {false, true}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(f.name) + (partial ? ", half a write" : "") + ", write " +
                             std::to_string(n));
                start(f);
                fake.files.fail({.call = FileCall::write, .nth = n, .error = ENOSPC, .for_good = true,
                                 .path_part = f.file, .partial = partial});
                EXPECT_EQ(leave(), 10);
                if (fake.files.failures == 0) {
                    EXPECT_NE(dir.read(f.file), original) << "no write failed: replaced";
                    EXPECT_GT(n, 1);
                    break;
                }
                EXPECT_TRUE(dir.read(f.file) == original) << "byte for byte";
                EXPECT_NE(fake.console.reports.find("left as it was: writing failed (No space left on device)"),
                          std::string::npos)
                    << fake.console.reports;
                expect_no_strays(f);
            }
        }
    }
}

TEST_F(WriteBackTest, AFailedStepLeavesTheOldFileWhole) {
    struct Step {
        FileCall call;
        const char* path_part;   // with the file's name
        int error;
        const char* told;
        bool replaced;
    };
    const Step steps[] = {
        {FileCall::open, ".new", ENOSPC, "creating the new file failed (No space left on device)", false},
        {FileCall::set_mode, "", EPERM, "keeping its permissions failed (Operation not permitted)", false},
        {FileCall::sync, "", EIO, "syncing failed (Input/output error)", false},
        {FileCall::close, ".new", EIO, "closing failed (Input/output error)", false},
        {FileCall::rename, "", EXDEV, "renaming failed (Invalid cross-device link)", false},
        {FileCall::rename, "", EACCES, "renaming failed (Permission denied)", false},
        // Once the rename is done, the new file is the BBS's: only said.
        {FileCall::open, "", EIO, "written, but syncing its directory failed (Input/output error)", true},
    };
    for (const Format& f : formats) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(f.name) + ": " + s.told);
            start(f);
            if (s.replaced) {
                // The directory is opened after the new file (and, for
                // EXITINFO.BBS, the old one read for its tail).
                const int nth = f.exitinfo_size != 0 ? 3 : 2;
                fake.files.fail({.call = s.call, .nth = nth, .error = s.error, .path_part = ""});
            } else {
                fake.files.fail({.call = s.call, .error = s.error, .path_part = std::string(f.file) + s.path_part});
            }
            EXPECT_EQ(leave(), 10);
            if (s.replaced)
                EXPECT_NE(dir.read(f.file), original);
            else
                EXPECT_TRUE(dir.read(f.file) == original) << "byte for byte";
            EXPECT_NE(fake.console.reports.find(s.told), std::string::npos) << fake.console.reports;
            expect_no_strays(f);
        }
    }
}

TEST_F(WriteBackTest, ADirectoryInThePlaceOfTheFileIsLeftAlone) {
    start(formats[2]);
    std::filesystem::remove(dir.file("DOOR.SYS"));
    std::filesystem::create_directory(dir.file("DOOR.SYS"));
    EXPECT_EQ(leave(), 10);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("DOOR.SYS")));
    EXPECT_NE(fake.console.reports.find("left as it was: checking it failed"), std::string::npos);
}


// New files left by runs that died mid-write (the first name and its
// numbered followers) do not stop the write-back, and are not the door's
// to touch: the drop file is replaced, they stay as they were.
TEST_F(WriteBackTest, StaleNewFilesOfEarlierRunsAreSteppedOverAndLeftAlone) {
    for (int stale : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(stale) + " stale new files");
        start(formats[2]);
        std::set<std::string> left = {"DOOR.SYS"};
        for (int i = 0; i < stale; ++i) {
            const std::string name = ".DOOR.SYS.new" + (i == 0 ? std::string() : std::to_string(i));
            dir.write(name, "half a drop file of run " + std::to_string(i));
            left.insert(name);
        }
        EXPECT_EQ(leave(), 10);
        EXPECT_NE(dir.read("DOOR.SYS"), original) << "written back";
        EXPECT_EQ(fake.console.reports.find("Drop file"), std::string::npos) << fake.console.reports;
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
        EXPECT_EQ(names, left);
        for (int i = 0; i < stale; ++i)
            EXPECT_EQ(dir.read(".DOOR.SYS.new" + (i == 0 ? std::string() : std::to_string(i))),
                      "half a drop file of run " + std::to_string(i));
    }
}

}  // namespace
