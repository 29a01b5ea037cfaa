// The real door against a hostile file system: links and pipes planted
// where it creates its files, and a disk that is really full (a small
// tmpfs over the node directory, when the test may mount one). Whatever
// happens, nothing the BBS had is lost or written through.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;
constexpr int kStep = 60'000;
// A door that does not wait on what is planted ends well within this.
constexpr int kPrompt = 15'000;

const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (";

std::string err_path(const NodeDir& node) { return node.root() + "/door.err"; }

Caller::Options options(const NodeDir& node) {
    Caller::Options o;
    o.dir = node.path();
    o.stderr_file = err_path(node);   // outside the node directory, which may be full
    return o;
}

TEST(HostileFiles, PlantedLinksAndPipesAreNeverWrittenThroughNorWaitedOn) {
    for (const char* planted : {"symbolic links", "pipes"}) {
        SCOPED_TRACE(planted);
        NodeDir node;
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        node.write_config({"STRIPHEADER 1", "MaximumDoorTime 30"});
        const std::string victim_log = node.root() + "/victim-log";
        const std::string victim_list = node.root() + "/victim-list";
        std::ofstream(victim_log) << "the sysop's file";
        std::ofstream(victim_list) << "another file";
        if (std::string(planted) == "pipes") {
            ASSERT_EQ(::mkfifo(node.file("TAVLEN.1").c_str(), 0644), 0);
            ASSERT_EQ(::mkfifo(node.file("1.TXT").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::symlink(victim_log.c_str(), node.file("TAVLEN.1").c_str()), 0);
            ASSERT_EQ(::symlink(victim_list.c_str(), node.file("1.TXT").c_str()), 0);
        }

        Caller caller(options(node));
        ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.unread();
        caller.send("1");
        EXPECT_EQ(caller.wait_exit(kPrompt), 12) << caller.unread();
        EXPECT_EQ(read_path(victim_log), "the sysop's file");
        EXPECT_EQ(read_path(victim_list), "another file");
        const std::string err = read_path(err_path(node));
        EXPECT_NE(err.find("Temporary Logfile Open Error:  TAVLEN.1"), std::string::npos) << err;
        EXPECT_NE(err.find("Error Opening 1.TXT!"), std::string::npos) << err;
        EXPECT_EQ(caller.text().find("Error"), std::string::npos) << "the caller sees none of it";
        EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
    }
}

// Plants a pipe or a link to /dev/zero under the name.
void plant(const NodeDir& node, const std::string& name, const std::string& kind) {
    std::filesystem::remove(node.file(name));
    if (kind == "pipe") ASSERT_EQ(::mkfifo(node.file(name).c_str(), 0644), 0);
    else if (kind == "huge") std::filesystem::resize_file((std::ofstream(node.file(name)), node.file(name)), 8 << 20);
    else ASSERT_EQ(::symlink("/dev/zero", node.file(name).c_str()), 0);
}

long ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// A display file that is a pipe (whose open would wait for a writer),
// /dev/zero (which never ends) or a regular file of megabytes (8 MB of NUL
// bytes here) counts as no file: the next variant or the door's own screen
// is shown, the sysop is told of the one too large, and the call goes on to
// its usual end.
TEST(HostileFiles, DisplayFilesThatArePipesOrDevicesAreNotShown) {
    for (const std::string name : {"MAIN.ANS", "MAIN.ASC", "HELP.ANS", "HELP.ASC", "ARCHIVE.ANS", "ARCHIVE.ASC",
                                   "PROTOCOL.ANS", "PROTOCOL.ASC"}) {
        for (const std::string kind : {"pipe", "zero", "huge"}) {
            SCOPED_TRACE(name + " as " + kind);
            NodeDir node;
            node.install_sample_bbs();
            node.write_door_sys(NodeDir::door_sys_lines());
            node.write_config({"STRIPHEADER 1", "LogFileName DOOR.LOG", "MaximumDoorTime 30"});
            plant(node, name, kind);
            // The help the caller gets: the sample's own, unless it was replaced.
            const std::string help = name == "HELP.ASC" ? "SysOp Has Not Made a Help Screen" : "Tavlen - the file list door";

            Caller caller(options(node));
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(caller.read_until("mins)? ", kStart)) << read_path(err_path(node));
            caller.send("?");
            ASSERT_TRUE(caller.read_until(help, kStep)) << caller.unread();
            caller.send(" ");
            ASSERT_TRUE(caller.read_until("mins)? ", kStep)) << caller.unread();
            caller.send("1");
            ASSERT_TRUE(caller.read_until("ENTER ARCHIVE TYPE [", kStep)) << caller.unread();
            ASSERT_TRUE(caller.read_until("mins)? ", kStep)) << caller.unread();
            caller.send("N");
            ASSERT_TRUE(caller.read_until("ENTER PROTOCOL [", kStep)) << caller.unread();
            ASSERT_TRUE(caller.read_until("mins)? ", kStep)) << caller.unread();
            caller.send("Q");
            ASSERT_TRUE(caller.read_until("Returning to Main Menu", kStep)) << caller.unread();
            ASSERT_TRUE(caller.read_until("mins)? ", kStep)) << caller.unread();
            caller.send("Q");
            EXPECT_EQ(caller.wait_exit(kPrompt), 10) << caller.unread();
            EXPECT_LT(ms_since(started), kPrompt + 0L);
            EXPECT_EQ(caller.raw().find(std::string(4, '\0')), std::string::npos) << "no bytes of the file";
            if (kind == "huge") {
                const std::string told = read_path(err_path(node));
                EXPECT_NE(told.find("the display file " + name + " is larger than 4 MB: it is not shown."),
                          std::string::npos)
                    << told;
            }
            EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
            EXPECT_EQ(proof::check_one_block(node.read("DOOR.LOG"), "John Smith",
                                             {"User choose to view help screen", "Creating entire list of files",
                                              "Choose not to archive file", "Returning to main menu aborting download",
                                              "User is Returning to the BBS"}),
                      "");
        }
    }
}

// The configuration as a pipe, as /dev/zero, empty or missing: the door
// reads no settings, and its failure names the configuration and why.
TEST(HostileFiles, AConfigurationThatIsAPipeADeviceEmptyOrMissingIsNamed) {
    struct Case {
        const char* kind;
        const char* told;
    };
    for (const Case& c : {Case{"pipe", "Error Opening BBSSFFAREA (TAVLEN.CFG: not a regular file)!"},
                          Case{"zero", "Error Opening BBSSFFAREA (TAVLEN.CFG: not a regular file)!"},
                          Case{"huge", "Error Opening BBSSFFAREA (TAVLEN.CFG: File too large)!"},
                          Case{"empty", "Error Opening BBSSFFAREA (not set in TAVLEN.CFG)!"},
                          Case{"missing", "Error Opening BBSSFFAREA (TAVLEN.CFG: No such file or directory)!"}}) {
        SCOPED_TRACE(c.kind);
        NodeDir node;
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        if (std::string(c.kind) == "empty") node.write("TAVLEN.CFG", "");
        else if (std::string(c.kind) != "missing") plant(node, "TAVLEN.CFG", c.kind);

        Caller caller(options(node));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(caller.wait_exit(kPrompt), 12) << read_path(err_path(node));
        EXPECT_LT(ms_since(started), kPrompt + 0L);
        const std::string err = read_path(err_path(node));
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
        EXPECT_EQ(proof::check_one_block(node.read("DOOR.LOG"), "John Smith", {"Error opening SFFAREA.DAT file"}), "");
    }
}

// A look-alike differing only in case is not the list file.
TEST(HostileFiles, ALookAlikeOfTheListFileIsLeftAlone) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_door_sys(NodeDir::door_sys_lines());
    node.write_config({"STRIPHEADER 1"});
    const std::string victim = node.root() + "/victim";
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(::symlink(victim.c_str(), node.file("1.txt").c_str()), 0);
    Caller caller(options(node));
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart));
    caller.send("1");
    ASSERT_TRUE(caller.read_until("ENTER ARCHIVE TYPE [", kStep)) << caller.unread();
    EXPECT_NE(node.read("1.TXT").find("Total Number of Downloadable Files"), std::string::npos);
    caller.send("G");
    EXPECT_EQ(caller.wait_exit(kStep), 11);
    EXPECT_EQ(read_path(victim), "untouched");
}

// A tmpfs of a few pages over the node directory, unmounted at the end.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "not root: the full disk is tested through the fake file seam";
        if (::mount("tmpfs", node.path().c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                         << "): the full disk is tested through the fake file seam";
        mounted = true;
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
    }
    void TearDown() override {
        if (mounted) ::umount2(node.path().c_str(), MNT_DETACH);
    }

    // Writes into the node directory until the disk takes nothing more.
    void fill_the_disk() const {
        std::FILE* f = std::fopen(node.file("FILLER").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        while (std::fputc('x', f) != EOF) {
        }
        std::fclose(f);
    }

    NodeDir node;
    bool mounted = false;
};

// The disk fills while the list is written: the list is not offered, the
// door ends with 12, and the BBS's files come through whole.
TEST_F(FullDisk, DuringTheBuildTheListIsNotSent) {
    const std::string listing = proof::large_listing(20000);   // about 1.5 MB, on a 256 KB disk
    std::filesystem::create_directories(node.bbs_file("big"));
    std::ofstream(node.bbs_file("big/SFFILES.BBS"), std::ios::binary) << listing;
    AreaRecord big;
    big.title = "Big Area";
    big.directory = "..\\bbs\\big\\";
    std::ofstream(node.bbs_file("BIG.DAT"), std::ios::binary) << area_file_bytes({big});
    node.write_config({"STRIPHEADER 1", "BBSSFFAREA ..\\bbs\\BIG.DAT", "MaximumDoorTime 30"});

    Caller caller(options(node));
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << read_path(err_path(node));
    caller.send("1");
    EXPECT_EQ(caller.wait_exit(kStep), 12) << caller.unread();
    EXPECT_EQ(caller.text().find("ARCHIVE"), std::string::npos) << "the archive menu is never offered";
    EXPECT_FALSE(node.exists("1.TXT"));
    EXPECT_NE(read_path(err_path(node)).find("Error Writing 1.TXT!"), std::string::npos);
    // With the list gone there is room again: the log and the drop file.
    EXPECT_NE(node.read("DOOR.LOG").find("               ERROR Writing Output File.\r\n"), std::string::npos);
    EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
}

// The disk is full when the door ends: DOOR.SYS stays as the BBS wrote it,
// the door log takes nothing partial, and the call's log is kept.
TEST_F(FullDisk, AtTheEndNothingTheBbsHadIsLost) {
    node.write_config({"STRIPHEADER 1"});
    const std::string door_sys = node.read("DOOR.SYS");
    Caller caller(options(node));
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart));
    fill_the_disk();
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10);
    EXPECT_TRUE(node.read("DOOR.SYS") == door_sys) << "byte for byte";
    const std::string err = read_path(err_path(node));
    EXPECT_NE(err.find("DOOR.SYS left as it was: writing failed (No space left on device)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("this call's log kept in TAVLEN.1"), std::string::npos) << err;
    EXPECT_EQ(node.exists("DOOR.LOG") ? node.read("DOOR.LOG") : "", "");
    EXPECT_TRUE(proof::is_entry_banner(proof::split_lines(node.read("TAVLEN.1")).at(0), "John Smith"));
    for (const std::string& name : proof::dir_entries(node.path()))
        EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left behind";
}

}  // namespace
}  // namespace dk::testing
