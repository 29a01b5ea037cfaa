/*
 * Checks DOS path mapping through the form of resolve that takes a create flag, with the same call
 * serving lookups and new files. Each test gets a fresh mixed-case tree with C and E mapped to
 * separate directories, and the drive table is emptied before and after. Resolved strings are
 * compared first, then file facts, time stamps and removal are asked for by DOS name.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/textutil/dos_file.h"
#include "tests/support/kit_fixture.h"

namespace dk {
namespace {

using testing::ChangeDir;
using testing::TempDir;

// A BBS tree as a Linux sysop would have copied it from DOS: mixed case.
class DosPathTest : public ::testing::Test {
protected:
    DosPathTest() {
        ::mkdir(bbs.file("Bbs").c_str(), 0755);
        ::mkdir(bbs.file("Bbs/Files").c_str(), 0755);
        bbs.write("Bbs/Files/SFFILES.BBS", "");
        bbs.write("Bbs/sffarea.dat", "");
        ::mkdir(other.file("door").c_str(), 0755);
        // Drives are set per test because the table is shared state: a mapping left behind would
        // also give D: a directory and break the unmapped case.
        dos_path::clear_drives();
        dos_path::map_drive('c', bbs.path() + "/");
        dos_path::map_drive('E', other.path());
    }
    // Drops the mappings while the directories' objects still exist, as members are destroyed
    // after this body.
    ~DosPathTest() override { dos_path::clear_drives(); }
    TempDir bbs, other;
};

TEST_F(DosPathTest, ResolvesDrivesSeparatorsAndCase) {
    const std::string c = bbs.path();
    struct Case {
        std::string dos;
        bool for_create;
        std::string linux_path;
    };
    // With the flag set, an existing twin is still taken: sffiles.BBS becomes SFFILES.BBS. Only
    // names with no match, such as 3.TXT or NODIR, keep their given case.
    const std::vector<Case> cases = {
        {"C:\\BBS\\SFFAREA.DAT", false, c + "/Bbs/sffarea.dat"},
        {"c:\\bbs\\files\\sffiles.bbs", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:/Bbs/Files/SFFILES.BBS", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:\\BBS\\\\FILES\\SFFILES.BBS", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:BBS\\SFFAREA.DAT", false, c + "/Bbs/sffarea.dat"},
        {"C:\\BBS\\FILES\\", false, c + "/Bbs/Files/"},
        {"C:", false, c},
        {"C:\\BBS\\FILES\\3.TXT", true, c + "/Bbs/Files/3.TXT"},
        {"C:\\BBS\\FILES\\sffiles.BBS", true, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:\\BBS\\NODIR\\NEW.TXT", true, c + "/Bbs/NODIR/NEW.TXT"},
        {"C:\\BBS\\MISSING.DAT", false, c + "/Bbs/MISSING.DAT"},
        {"C:\\BBS\\..\\BBS\\SFFAREA.DAT", false, c + "/Bbs/../Bbs/sffarea.dat"},
        {"e:\\DOOR", false, other.path() + "/door"},
        {"D:\\NOT\\MAPPED", false, "/NOT/MAPPED"},
        {"", false, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dos_path::resolve(k.dos, k.for_create), k.linux_path) << k.dos;
}

TEST_F(DosPathTest, RelativePathsStayRelative) {
    ChangeDir here(bbs.path());
    EXPECT_EQ(dos_path::resolve("BBS\\FILES\\SFFILES.BBS"), "Bbs/Files/SFFILES.BBS");
    // The directory is matched on disk, while NEW.LOG has no twin and stays as written.
    EXPECT_EQ(dos_path::resolve("bbs\\NEW.LOG", true), "Bbs/NEW.LOG");
    EXPECT_EQ(dos_path::resolve("TAVLEN.CFG"), "TAVLEN.CFG");
}

TEST_F(DosPathTest, FactsAboutFilesFollowTheResolvedPath) {
    EXPECT_TRUE(dos_path::exists("C:\\BBS\\FILES"));
    EXPECT_FALSE(dos_path::is_regular_file("C:\\BBS\\FILES"));
    EXPECT_TRUE(dos_path::is_regular_file("C:\\BBS\\FILES\\SFFILES.BBS"));
    EXPECT_FALSE(dos_path::exists("C:\\BBS\\NOPE"));

    const std::string file = bbs.file("Bbs/sffarea.dat");
    struct Stamp {
        long mtime, dos;
    };
    // Clearing the lowest bit gives the expected value, so the odd second is lowered by one and
    // the even one is unchanged.
    for (const Stamp& s : {Stamp{800000001, 800000000}, Stamp{800000002, 800000002}}) {
        const timeval times[2] = {{s.mtime, 0}, {s.mtime, 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
        EXPECT_EQ(dos_path::time_stamp("C:\\BBS\\SFFAREA.DAT"), s.dos) << "DOS keeps even seconds";
    }
    EXPECT_EQ(dos_path::time_stamp("C:\\BBS\\NOPE"), -1);

    EXPECT_TRUE(dos_path::remove_file("c:\\bbs\\SFFAREA.DAT"));
    EXPECT_FALSE(dos_path::exists(file));
    // The second removal has nothing left to resolve to and reports failure.
    EXPECT_FALSE(dos_path::remove_file("c:\\bbs\\SFFAREA.DAT"));
}

}  // namespace
}  // namespace dk
