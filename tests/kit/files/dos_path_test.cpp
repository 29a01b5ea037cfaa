#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/files/dos_path.h"
#include "kit/platform/seam.h"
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
        dos_path::clear_drives();
        dos_path::map_drive('c', bbs.path() + "/");
        dos_path::map_drive('E', other.path());
    }
    ~DosPathTest() override { dos_path::clear_drives(); }
    TempDir bbs, other;
};

// A DOS path, whether it is being created, and the Linux path it resolves to.
struct PathCase {
    std::string dos;
    bool for_create;
    std::string linux_path;
};

std::string resolved(const PathCase& k) {
    return k.for_create ? dos_path::resolve_to_create(k.dos) : dos_path::resolve(k.dos);
}

TEST_F(DosPathTest, ResolvesDrivesSeparatorsAndCase) {
    const std::string c = bbs.path();
    const std::vector<PathCase> cases = {
        {"C:\\BBS\\SFFAREA.DAT", false, c + "/Bbs/sffarea.dat"},
        {"c:\\bbs\\files\\sffiles.bbs", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:/Bbs/Files/SFFILES.BBS", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:\\BBS\\\\FILES\\SFFILES.BBS", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:BBS\\SFFAREA.DAT", false, c + "/Bbs/sffarea.dat"},
        {"C:\\BBS\\FILES\\", false, c + "/Bbs/Files/"},
        {"C:", false, c},
        {"C:\\BBS\\FILES\\3.TXT", true, c + "/Bbs/Files/3.TXT"},
        {"C:\\BBS\\FILES\\sffiles.BBS", true, c + "/Bbs/Files/sffiles.BBS"},
        {"C:\\BBS\\NODIR\\NEW.TXT", true, c + "/Bbs/NODIR/NEW.TXT"},
        {"C:\\BBS\\MISSING.DAT", false, c + "/Bbs/MISSING.DAT"},
        {"C:\\BBS\\..\\BBS\\SFFAREA.DAT", false, c + "/Bbs/../Bbs/sffarea.dat"},
        {"e:\\DOOR", false, other.path() + "/door"},
        {"D:\\NOT\\MAPPED", false, "/NOT/MAPPED"},
        {"", false, ""},
    };
    for (const PathCase& k : cases)
        EXPECT_EQ(resolved(k), k.linux_path) << k.dos;
}

// A path that is there as written comes back as written; one that is not
// takes the name-by-name search. Both ways must give what the search alone
// would give.
TEST_F(DosPathTest, PathsAsWrittenAndPathsSearchedAgree) {
    bbs.write("Bbs/Files/sffiles.bbs", "");   // a twin differing in case only
    bbs.write("Bbs/Files/Readme.Txt", "");
    ASSERT_EQ(::symlink("Files", bbs.file("Bbs/Link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", bbs.file("Bbs/Gone").c_str()), 0);
    const std::string c = bbs.path();
    const std::string e = other.path();
    const std::vector<PathCase> cases = {
        {"C:\\Bbs\\Files\\SFFILES.BBS", false, c + "/Bbs/Files/SFFILES.BBS"},
        {"C:\\Bbs\\Files\\sffiles.bbs", false, c + "/Bbs/Files/sffiles.bbs"},
        {"C:\\BBS\\FILES\\sffiles.bbs", false, c + "/Bbs/Files/sffiles.bbs"},
        {"C:\\BBS\\FILES\\README.TXT", false, c + "/Bbs/Files/Readme.Txt"},
        {"C:\\Bbs\\Files\\", false, c + "/Bbs/Files/"},
        {"C:\\\\Bbs\\\\\\Files/\\Readme.Txt", false, c + "/Bbs/Files/Readme.Txt"},
        {"C:\\Bbs\\sffarea.dat\\", false, c + "/Bbs/sffarea.dat/"},
        {"C:\\Bbs\\sffarea.dat\\X", false, c + "/Bbs/sffarea.dat/X"},
        {"C:\\", false, c + "/"},
        {"C:\\.\\Bbs\\.\\Files\\README.TXT", false, c + "/./Bbs/./Files/Readme.Txt"},
        {"C:\\Bbs\\Files\\..\\sffarea.dat", false, c + "/Bbs/Files/../sffarea.dat"},
        {"C:\\BBS\\FILES\\..\\SFFAREA.DAT", false, c + "/Bbs/Files/../sffarea.dat"},
        {"C:\\NOPE\\..\\Bbs\\sffarea.dat", false, c + "/NOPE/../Bbs/sffarea.dat"},
        {"C:\\Bbs\\Nope\\Files\\README.TXT", true, c + "/Bbs/Nope/Files/README.TXT"},
        {"C:\\Bbs\\Link\\Readme.Txt", false, c + "/Bbs/Link/Readme.Txt"},
        {"C:\\BBS\\LINK\\README.TXT", false, c + "/Bbs/Link/Readme.Txt"},
        {"C:\\Bbs\\Gone", false, c + "/Bbs/Gone"},
        {"C:\\BBS\\GONE", true, c + "/Bbs/GONE"},
        {"C:\\BBS\\GONE\\X", false, c + "/Bbs/Gone/X"},
        {"e:\\door\\", false, e + "/door/"},
        {"E:\\DOOR\\NEW\\", true, e + "/door/NEW/"},
        {c + "/Bbs/Files/Readme.Txt", false, c + "/Bbs/Files/Readme.Txt"},
        {c + "//Bbs//FILES//readme.txt", false, c + "/Bbs/Files/Readme.Txt"},
        {"\\", false, "/"},
    };
    for (const PathCase& k : cases)
        EXPECT_EQ(resolved(k), k.linux_path) << k.dos;
}

// A directory read once answers every name as resolve() would, twins that
// differ in case and links included; one that cannot be read finds nothing
// that is not there.
TEST_F(DosPathTest, ADirectoryReadOnceFindsWhatResolveFinds) {
    bbs.write("Bbs/Files/sffiles.bbs", "");   // the exact name wins over this twin
    bbs.write("Bbs/Files/Door.Sys", "");
    ASSERT_EQ(::symlink("Door.Sys", bbs.file("Bbs/Files/Linked.Txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", bbs.file("Bbs/Files/Dangling").c_str()), 0);
    ChangeDir here(bbs.path());
    const char* const dirs[] = {"C:\\BBS\\FILES\\", "c:\\bbs\\files", "BBS\\FILES\\", "Bbs/Files/", "", "C:\\NODIR\\"};
    const char* const names[] = {"SFFILES.BBS", "sffiles.bbs", "SfFiles.Bbs", "DOOR.SYS", "linked.txt",
                                 "DANGLING",    "Bbs",         "MISSING.TXT"};
    for (const char* dir : dirs) {
        const dos_path::Directory directory(dir);
        EXPECT_EQ(directory.read(), std::string(dir) != "C:\\NODIR\\") << dir;
        for (const char* name : names) {
            std::string with_separator = dir;
            if (!with_separator.empty() && with_separator.back() != '\\' && with_separator.back() != '/')
                with_separator += '\\';
            const std::string resolved = dos_path::resolve(with_separator + name);
            struct stat info;
            const bool there = ::lstat(resolved.c_str(), &info) == 0;
            EXPECT_EQ(directory.find(name), there ? resolved : "") << dir << " + " << name;
            platform::FileInfo facts;
            std::string path;
            EXPECT_EQ(directory.facts(name, facts, &path), there && ::stat(resolved.c_str(), &info) == 0)
                << dir << " + " << name;
        }
    }
}

TEST_F(DosPathTest, RelativePathsStayRelative) {
    ChangeDir here(bbs.path());
    EXPECT_EQ(dos_path::resolve("BBS\\FILES\\SFFILES.BBS"), "Bbs/Files/SFFILES.BBS");
    EXPECT_EQ(dos_path::resolve_to_create("bbs\\NEW.LOG"), "Bbs/NEW.LOG");
    EXPECT_EQ(dos_path::resolve_to_create("bbs\\SFFAREA.DAT"), "Bbs/SFFAREA.DAT") << "a twin is not taken";
    EXPECT_EQ(dos_path::resolve("TAVLEN.CFG"), "TAVLEN.CFG");
    EXPECT_EQ(dos_path::resolve("Bbs/../Bbs/Files/"), "Bbs/../Bbs/Files/");
    dos_path::map_drive('F', "");
    EXPECT_EQ(dos_path::resolve("F:\\BBS\\SFFAREA.DAT"), "./Bbs/sffarea.dat");
    EXPECT_EQ(dos_path::resolve("F:Bbs\\sffarea.dat"), "./Bbs/sffarea.dat");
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
    for (const Stamp& s : {Stamp{800000001, 800000000}, Stamp{800000002, 800000002}}) {
        const timeval times[2] = {{s.mtime, 0}, {s.mtime, 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
        EXPECT_EQ(dos_path::time_stamp("C:\\BBS\\SFFAREA.DAT"), s.dos) << "DOS keeps even seconds";
    }
    EXPECT_EQ(dos_path::time_stamp("C:\\BBS\\NOPE"), -1);

    EXPECT_TRUE(dos_path::remove_file("c:\\bbs\\SFFAREA.DAT"));
    EXPECT_FALSE(dos_path::exists(file));
    EXPECT_FALSE(dos_path::remove_file("c:\\bbs\\SFFAREA.DAT"));
}

// A Linux path as given: no drive, no case-blind lookup; links followed.
TEST_F(DosPathTest, LocalFactsTakeThePathAsGiven) {
    bbs.write("Bbs/Files/3.ZIP", "PK\x03\x04");
    ASSERT_EQ(::mkfifo(bbs.file("Bbs/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(bbs.file("Bbs/Files").c_str(), bbs.file("Bbs/link").c_str()), 0);
    struct Case {
        std::string path;
        dos_path::PathKind kind;
        std::int64_t size;
    };
    using dos_path::PathKind;
    for (const Case& k : std::vector<Case>{{bbs.file("Bbs/Files/3.ZIP"), PathKind::regular, 4},
                                           {bbs.file("Bbs/sffarea.dat"), PathKind::regular, 0},
                                           {bbs.file("Bbs/Files"), PathKind::directory, -1},
                                           {bbs.file("Bbs/link"), PathKind::directory, -1},
                                           {bbs.file("Bbs/fifo"), PathKind::other, -1},
                                           {bbs.file("bbs/files/3.zip"), PathKind::missing, 0},
                                           {"C:\\BBS\\FILES\\3.ZIP", PathKind::missing, 0}}) {
        const dos_path::PathFacts facts = dos_path::local_facts(k.path);
        EXPECT_EQ(facts.kind, k.kind) << k.path;
        if (k.size >= 0) {
            EXPECT_EQ(facts.size, k.size) << k.path;
        }
    }
}

}  // namespace
}  // namespace dk
