// The kit's start: which drop file the search chooses, the node number,
// the time limit, the caller's line, local mode and the critical error.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::control;
using dk::dropfile_state;
using dk::output_state;
using dk::start_state;

// Files written with no offset share this modification time, so a tie between them is settled by
// the search's own order and not by how quickly the test wrote them.
constexpr std::int64_t base_time = 1700000000;  // an even second

// Twelve lines, with the minutes on the last. The defaults COM0 and 0 BAUD describe a local call,
// for which the kit opens no line; a test that needs a remote caller passes a port and speed such
// as COM1 and 2400 BAUD. The surname is fixed, so first name TWO comes out of the kit as "Two
// Smith".
std::string dorinfo(const std::string& first_name, int minutes = 45, const std::string& port = "COM0",
                    const std::string& speed = "0 BAUD,N,8,1") {
    return "THE TAVERN\r\nEVE\r\nOWNER\r\n" + port + "\r\n" + speed + "\r\n 0\r\n" + first_name +
           "\r\nSMITH\r\nBERGEN\r\n1\r\n50\r\n" + std::to_string(minutes) + "\r\n";
}

std::string chain_txt(const std::string& name) {
    std::string s = "7\r\nALIAS\r\n" + name + "\r\nCALL\r\nraw\r\nM\r\nraw\r\n01/01/95\r\n80\r\n24\r\n50\r\n";
    s += "0\r\n0\r\n1\r\n0\r\n    3600.00\r\nraw\r\nraw\r\nraw\r\nKB\r\n0\r\nraw\r\nSECRET\r\n";
    // The counter is the line number in the file: 23 lines stand before the loop, and 24 to 30
    // fill it up to 30.
    for (int i = 24; i <= 30; ++i) s += "raw\r\n";
    return s;
}

// Five lines, which the kit recognises as the short form of DOOR.SYS. The name is the first line
// and the minutes are the fourth.
std::string door_sys_short(const std::string& name, int minutes = 45) {
    return name + "\r\n0\r\n0\r\n" + std::to_string(minutes) + "\r\nG\r\n";
}

// Eleven lines. The second, -1, is the descriptor of the caller's line, and the name goes on the
// sixth. The line end can be changed because the kit must also read files that use line feeds
// alone.
std::string door32_sys(const std::string& name, const std::string& line_end = "\r\n") {
    std::string s;
    // The pointer from name.c_str() stays good through the loop because name is a reference that
    // nothing changes meanwhile.
    for (const char* line : {"2", "-1", "38400", "BBS 1.0", "1", name.c_str(), "", "50", "45", "1", "1"})
        s += line + line_end;
    return s;
}

// A drop file to be laid out by put(). A path may name a subdirectory, as in "node3/DOOR.SYS".
struct File {
    std::string path;     // relative to the test's directory
    std::string content;
    int age_offset = 0;   // seconds after base_time
};

// Each test runs with a fresh temporary directory as its current one, so a file put at the top
// level is what the kit sees under ".\" and a bare configuration file name is found there too.
class StartTest : public dk::testing::KitTest {
protected:
    StartTest() : cd_(dir.path()) {}
    // Drive mappings belong to the process and not to the fixture. Left in place, C: would still
    // point at this test's directory when the next test starts.
    ~StartTest() override { dk::dos_path::clear_drives(); }

    // Returns void because ASSERT_EQ needs that. A failed assertion leaves put() alone, and the
    // calling test carries on.
    void put(const File& f) {
        // Makes node3 before node3/DOOR.SYS is written. For a plain file name the parent is the
        // test directory itself, which already exists, and the call does nothing.
        std::filesystem::create_directories(std::filesystem::path(dir.file(f.path)).parent_path());
        dir.write(f.path, f.content);
        // The times are set after the write, since writing would move the modification time to
        // now. The first entry is the access time, the second the modification time.
        timeval times[2] = {{base_time + f.age_offset, 0}, {base_time + f.age_offset, 0}};
        ASSERT_EQ(::utimes(dir.file(f.path).c_str(), times), 0);
    }

    // The exit status when the start ended the process, else -1.
    int start_kit() { return dk::testing::exit_status([] { dk::start(); }); }

    // Brings a test with several cases back to the start between them, as the fixture itself is
    // built once per test. Whatever a case needs in control, the environment, the drives or the
    // directory has to be set after this call, or it is wiped.
    void fresh_kit() {
        control.reset();
        dk::reset_kit_for_tests();
        dk::dos_path::clear_drives();
        fake.process.env.clear();
        fake.line.close();
        // The directory is made again under the same path, so dir.path() and dir.file() stay right
        // for the next case.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        std::filesystem::current_path(dir.path());  // the old directory is gone
    }

    // Must stay declared above cd_: members are built in the order of declaration, and the
    // constructor hands dir.path() to cd_.
    dk::testing::TempDir dir;

private:
    dk::testing::ChangeDir cd_;
};

TEST_F(StartTest, SearchChoosesTheDropFile) {
    struct Case {
        const char* what;
        std::vector<File> files;
        std::vector<std::pair<std::string, std::string>> env;  // RA etc.; $ is the test directory
        std::string bbs_dir;                                   // $ is the test directory
        std::string expected_path;                             // $ is the test directory
        std::uint8_t kind;
        const char* caller;
    };
    const std::vector<Case> cases = {
        {"node 2 keeps DORINFO2.DEF although DORINFO1.DEF is newer",
         {{"DORINFO2.DEF", dorinfo("TWO")}, {"DORINFO1.DEF", dorinfo("ONE"), 100}},
         {{"TASK", "2"}}, "", ".\\DORINFO2.DEF", dk::kind_dorinfo, "Two Smith"},
        {"node 12 looks for DORINFOC.DEF",
         {{"DORINFOC.DEF", dorinfo("CEE")}, {"DORINFO2.DEF", dorinfo("TWO"), 100}},
         {{"TASK", "12"}}, "", ".\\DORINFOC.DEF", dk::kind_dorinfo, "Cee Smith"},
        {"node 40 looks for DORINFO1.DEF only",
         {{"DORINFO1.DEF", dorinfo("ONE")}, {"DORINFO4.DEF", dorinfo("FOUR"), 100}},
         {{"TASK", "40"}}, "", ".\\DORINFO1.DEF", dk::kind_dorinfo, "One Smith"},
        {"CHAIN.TXT before DOOR.SYS of the same age",
         {{"CHAIN.TXT", chain_txt("CHAIN")}, {"DOOR.SYS", door_sys_short("DOOR")}},
         {}, "", ".\\CHAIN.TXT", dk::kind_chain_txt, "Chain"},
        {"DOOR.SYS 10 seconds newer is not newer enough",
         {{"CHAIN.TXT", chain_txt("CHAIN")}, {"DOOR.SYS", door_sys_short("DOOR"), 10}},
         {}, "", ".\\CHAIN.TXT", dk::kind_chain_txt, "Chain"},
        {"DOOR.SYS 12 seconds newer wins",
         {{"CHAIN.TXT", chain_txt("CHAIN")}, {"DOOR.SYS", door_sys_short("DOOR"), 12}},
         {}, "", ".\\DOOR.SYS", dk::kind_door_sys_short, "Door"},
        {"DOOR32.SYS before every other name of the same age",
         {{"DOOR32.SYS", door32_sys("THIRTYTWO")}, {"EXITINFO.BBS", std::string(452, '\0')},
          {"DORINFO1.DEF", dorinfo("ONE")}, {"DOOR.SYS", door_sys_short("DOOR")}},
         {}, "", ".\\DOOR32.SYS", dk::kind_door32_sys, "Thirtytwo"},
        {"door32.sys in lower case with line feeds alone",
         {{"door32.sys", door32_sys("LOWER", "\n")}}, {}, "", ".\\DOOR32.SYS", dk::kind_door32_sys, "Lower"},
        {"a DOOR.SYS 12 seconds newer than DOOR32.SYS wins",
         {{"DOOR32.SYS", door32_sys("OLD")}, {"DOOR.SYS", door_sys_short("NEW"), 12}},
         {}, "", ".\\DOOR.SYS", dk::kind_door_sys_short, "New"},
        {"DOOR32.SYS in BBSDir beats a newer one in the current directory",
         {{"bbs/DOOR32.SYS", door32_sys("BBSDIR")}, {"DOOR32.SYS", door32_sys("CWD"), 1000}},
         {}, "$/bbs", "$/bbs\\DOOR32.SYS", dk::kind_door32_sys, "Bbsdir"},
        {"BBSDir naming a DOOR32.SYS",
         {{"node3/door32.sys", door32_sys("NAMED")}, {"DORINFO1.DEF", dorinfo("CWD"), 1000}},
         {}, "C:\\NODE3\\DOOR32.SYS", "C:\\NODE3\\DOOR32.SYS", dk::kind_door32_sys, "Named"},
        {"names on disk in lower case",
         {{"dorinfo1.def", dorinfo("LOWER")}}, {}, "", ".\\DORINFO1.DEF", dk::kind_dorinfo, "Lower Smith"},
        {"of twins differing in case, the name as written",
         {{"door.sys", door_sys_short("LOWER")}, {"DOOR.SYS", door_sys_short("UPPER")}},
         {}, "", ".\\DOOR.SYS", dk::kind_door_sys_short, "Upper"},
        {"a directory under a drop file's name is passed over",
         {{"DOOR32.SYS/inside", "x"}, {"CHAIN.TXT", chain_txt("CHAIN")}},
         {}, "", ".\\CHAIN.TXT", dk::kind_chain_txt, "Chain"},
        {"any file in BBSDir beats a newer one in the current directory",
         {{"bbs/DOOR.SYS", door_sys_short("OLD")}, {"DORINFO1.DEF", dorinfo("NEW"), 1000}},
         {}, "$/bbs", "$/bbs\\DOOR.SYS", dk::kind_door_sys_short, "Old"},
        {"BBSDir naming a DORINFO file reads it as one",
         {{"node3/DORINFO3.DEF", dorinfo("NAMED")}, {"DORINFO1.DEF", dorinfo("CWD"), 1000}},
         {}, "C:\\NODE3\\DORINFO3.DEF", "C:\\NODE3\\DORINFO3.DEF", dk::kind_dorinfo, "Named Smith"},
        {"BBSDir naming a CHAIN.TXT",
         {{"node3/chain.txt", chain_txt("NAMED")}, {"DORINFO1.DEF", dorinfo("CWD"), 1000}},
         {}, "C:\\NODE3\\CHAIN.TXT", "C:\\NODE3\\CHAIN.TXT", dk::kind_chain_txt, "Named"},
        {"BBSDir naming a directory searches it",
         {{"node3/DORINFO1.DEF", dorinfo("DIR")}, {"DORINFO1.DEF", dorinfo("CWD"), 1000}},
         {}, "C:\\NODE3", "C:\\NODE3\\DORINFO1.DEF", dk::kind_dorinfo, "Dir Smith"},
        {"BBSDir naming a missing file: the search runs",
         {{"DORINFO1.DEF", dorinfo("CWD")}},
         {}, "C:\\NODE3\\DORINFO3.DEF", ".\\DORINFO1.DEF", dk::kind_dorinfo, "Cwd Smith"},
        {"RA before QUICK, the first directory that holds one",
         {{"ra/DOOR.SYS", door_sys_short("RA")}, {"quick/DOOR.SYS", door_sys_short("QUICK"), 1000}},
         {{"RA", "$/ra"}, {"QUICK", "$/quick"}}, "", "$/ra\\DOOR.SYS", dk::kind_door_sys_short, "Ra"},
        {"BBS when the others hold nothing",
         {{"bbs/CHAIN.TXT", chain_txt("BBS")}, {"ra/README", "x"}},
         {{"RA", "$/ra"}, {"PCB", "$/none"}, {"BBS", "$/bbs/"}}, "", "$/bbs/CHAIN.TXT", dk::kind_chain_txt,
         "Bbs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_kit();
        auto expand = [&](std::string s) {
            if (!s.empty() && s[0] == '$') s = dir.path() + s.substr(1);
            return s;
        };
        for (const File& f : c.files) put(f);
        for (const auto& [name, value] : c.env) fake.process.env[name] = expand(value);
        dk::dos_path::map_drive('C', dir.path());
        dk::set_text(control.bbs_dir, expand(c.bbs_dir));
        ASSERT_EQ(start_kit(), -1) << fake.console.reports;
        EXPECT_EQ(std::string(start_state.drop_file_path), expand(c.expected_path));
        EXPECT_EQ(control.drop_file_kind, c.kind);
        EXPECT_STREQ(control.caller_name, c.caller);
    }
}

// The directory is kept with its separator at the end, so a file name can be appended as it is.
// For the current directory that is ".\".
TEST_F(StartTest, DropFileDirectoryIsKeptForTheWriteBack) {
    put({"node3/DOOR.SYS", door_sys_short("JOHN")});
    dk::dos_path::map_drive('C', dir.path());
    dk::set_text(control.bbs_dir, "C:\\NODE3\\");
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(start_state.drop_file_dir, "C:\\NODE3\\");
    EXPECT_STREQ(start_state.drop_file_path, "C:\\NODE3\\DOOR.SYS");

    fresh_kit();
    put({"DOOR.SYS", door_sys_short("JOHN")});
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(start_state.drop_file_dir, ".\\");
}

// The caller's name comes from the DORINFO1.DEF next to EXITINFO.BBS. Had the one in the current
// directory been read, the name would be "Cwd Smith".
TEST_F(StartTest, ExitinfoNamedByBBSDirIsReadWithItsDorinfo) {
    put({"node3/EXITINFO.BBS", std::string(452, '\0')});
    put({"node3/DORINFO1.DEF", dorinfo("BESIDE")});
    put({"DORINFO1.DEF", dorinfo("CWD")});
    dk::dos_path::map_drive('C', dir.path());
    dk::set_text(control.bbs_dir, "C:\\NODE3\\EXITINFO.BBS");
    ASSERT_EQ(start_kit(), -1) << fake.console.reports;
    EXPECT_EQ(control.drop_file_kind, dk::kind_exitinfo_476);
    EXPECT_STREQ(start_state.drop_file_dir, "C:\\NODE3\\");
    EXPECT_STREQ(control.caller_name, "Beside Smith");
}

TEST_F(StartTest, NoUsableDropFileIsACriticalError) {
    // The part that every case's report begins with; the detail that follows differs.
    const std::string critical = "Critical Error [Door Kit]: Unable to read door information (drop) file.\n\n";
    struct Case {
        std::vector<File> files;
        std::string detail;  // $ is the test directory
    };
    // The search settles on a file before reading it, and a file that cannot be read ends the
    // start instead of sending the search on. The reports give the DOS path first and then the
    // name as found on disk, hence DOOR32.SYS beside door32.sys.
    const std::vector<Case> cases = {
        {{},
         "No drop file found. Looked for DOOR32.SYS, EXITINFO.BBS, DORINFO1.DEF, CHAIN.TXT, SFDOORS.DAT, "
         "DOOR.SYS, CALLINFO.BBS (any case) in:\n"
         "  .\\ (the current directory: $)\n"
         "Not set: RA, QUICK, PCB, BBS.\n"},
        {{{"EXITINFO.BBS", std::string(400, '\0')}, {"DORINFO1.DEF", dorinfo("JOHN")}},
         "Could not read .\\EXITINFO.BBS ($/EXITINFO.BBS) with the DORINFO1.DEF beside it: one of them is "
         "missing, too short or ends early.\n"},
        {{{"DORINFO1.DEF", "THE TAVERN\r\nEVE\r\n"}},  // lines missing
         "Could not read .\\DORINFO1.DEF ($/DORINFO1.DEF): it ends early or is not what its name says.\n"},
        {{{"door32.sys", "3\r\n-1\r\n"}},  // no comm type
         "Could not read .\\DOOR32.SYS ($/door32.sys): it ends early or is not what its name says.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        fresh_kit();
        for (const File& f : c.files) put(f);
        control.baud = 2400;  // the program's wish: the line is still not opened
        // The critical error ends the process with status 0, which start_kit() tells apart from
        // the -1 of a start that returned.
        EXPECT_EQ(start_kit(), 0);
        std::string detail = c.detail;
        // The search begins at the front again after each replacement, so the directory's path
        // must not itself contain a $.
        for (std::size_t at; (at = detail.find('$')) != std::string::npos;) detail.replace(at, 1, dir.path());
        EXPECT_EQ(fake.console.reports, critical + detail);
        EXPECT_FALSE(fake.line.is_open());
        EXPECT_TRUE(fake.line.sent.empty());
        EXPECT_EQ(control.drop_file_kind, dk::kind_none);
        // The next case compares the whole report, so this one's text must not stand before it.
        fake.console.reports.clear();
    }
}

TEST_F(StartTest, NoDropFileNamesEveryPlaceAndNameTried) {
    put({"node3/README", "x"});
    // A name that merely begins like a drop file's does not count: ra is searched and reported,
    // but nothing is found in it.
    put({"ra/DOOR.SYS.OLD", "x"});
    dk::dos_path::map_drive('C', dir.path());
    dk::set_text(control.bbs_dir, "C:\\NODE3");
    // Replaces the whole environment. QUICK and BBS are left out and so end up under "Not set",
    // and TASK 3 puts DORINFO3.DEF ahead of DORINFO1.DEF in the list of names.
    fake.process.env = {{"TASK", "3"}, {"RA", dir.path() + "/ra"}, {"PCB", "C:\\PCB\\"}};
    EXPECT_EQ(start_kit(), 0);
    const std::string& d = dir.path();
    // C:\NODE3 is shown as node3, the spelling found on disk, while C:\PCB keeps its capitals
    // because nothing there matches it.
    EXPECT_EQ(fake.console.reports,
              "Critical Error [Door Kit]: Unable to read door information (drop) file.\n\n"
              "No drop file found. Looked for DOOR32.SYS, EXITINFO.BBS, DORINFO3.DEF, DORINFO1.DEF, CHAIN.TXT, "
              "SFDOORS.DAT, DOOR.SYS, CALLINFO.BBS (any case) in:\n"
              "  C:\\NODE3\\ (BBSDir: " + d + "/node3/)\n"
              "  .\\ (the current directory: " + d + ")\n"
              "  " + d + "/ra\\ (RA: " + d + "/ra/)\n"
              "  C:\\PCB\\ (PCB, no such directory here: " + d + "/PCB/)\n"
              "Not set: QUICK, BBS.\n");

    // BBSDir naming a file of another name: it was searched as a directory.
    fresh_kit();
    put({"node3/README", "x"});
    dk::dos_path::map_drive('C', dir.path());
    dk::set_text(control.bbs_dir, "C:\\NODE3\\README");
    EXPECT_EQ(start_kit(), 0);
    EXPECT_NE(fake.console.reports.find("\n  (BBSDir names a file, but no drop file the door could open: it was "
                                        "searched as a directory)\n  C:\\NODE3\\README\\ (BBSDir, no such "
                                        "directory here: "),
              std::string::npos)
        << fake.console.reports;
}

TEST_F(StartTest, NodeNumber) {
    struct Case {
        const char* task;       // nullptr: not set
        // -1 stands for no node configured.
        std::int16_t configured;
        std::uint16_t preset;
        std::uint16_t expected;
    };
    // TASK comes first, then the configured node, then the number the program preset, and 1 when
    // that is 0. A TASK of "0" still counts as set and gives node 0 instead of the configured 7.
    const Case cases[] = {
        {"5", 7, 0, 5},      // TASK wins over Node
        {nullptr, 7, 0, 7},
        {nullptr, -1, 0, 1},
        {nullptr, -1, 3, 3},
        {"0", 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        fresh_kit();
        if (c.task) fake.process.env["TASK"] = c.task;
        control.configured_node = c.configured;
        control.node_number = c.preset;
        // Local mode needs no drop file; without it the empty directory would end the start with
        // the critical error.
        control.local_mode = 1;
        ASSERT_EQ(start_kit(), -1);
        EXPECT_EQ(control.node_number, c.expected);
    }
}

// The BBS's command line: its node wins over TASK and the drop file's own
// (and names the DORINFO file looked for), its drop file over BBSDir.
TEST_F(StartTest, CommandLineNodeAndDropFileWin) {
    // Three callers tell the outcomes apart. Node 3 in node3 gives Anna, although Berit's file is
    // 60 seconds newer; node 5 from TASK would find no file of its own there and fall back to
    // Berit, and BBSDir would lead to Carl.
    put({"node3/DORINFO3.DEF", dorinfo("ANNA", 45, "COM1", "2400 BAUD,N,8,1")});
    put({"node3/DORINFO1.DEF", dorinfo("BERIT", 45, "COM1", "2400 BAUD,N,8,1"), 60});
    put({"other/DOOR32.SYS", door32_sys("CARL")});
    dk::set_text(control.bbs_dir, "other");
    fake.process.env["TASK"] = "5";
    start_state.call_options.node = 3;
    start_state.call_options.drop_file = "node3";
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(control.caller_name, "Anna Smith");
    EXPECT_EQ(control.node_number, 3);

    // A drop file named whole; its node 1 gives way to the command line's.
    fresh_kit();
    put({"other/DOOR32.SYS", door32_sys("CARL")});
    start_state.call_options.node = 9;
    start_state.call_options.drop_file = dir.file("other/DOOR32.SYS");
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(control.caller_name, "Carl");
    EXPECT_EQ(control.node_number, 9);

    // A path longer than the door keeps is named in the report.
    fresh_kit();
    // 130 letters and the 11 characters of "/DOOR32.SYS" make 141, past the limit of 119.
    start_state.call_options.drop_file = std::string(130, 'x') + "/DOOR32.SYS";
    EXPECT_EQ(start_kit(), 0);
    EXPECT_NE(fake.console.reports.find("  (the command line (-D) names a path longer than the 119 characters "
                                        "the door keeps)\n  xxx"),
              std::string::npos)
        << fake.console.reports;
}

// DOOR32.SYS naming a descriptor that is no socket: the sysop is told, once
// the start is done, and the caller is on stdin/stdout.
TEST_F(StartTest, RefusedHandleIsToldToTheSysop) {
    std::string file = door32_sys("CARL");
    // Changes the first "-1" in the text, which is the descriptor on the second line.
    file.replace(file.find("-1"), 2, "4");
    put({"DOOR32.SYS", file});
    // The fake process answers what kind of handle 4 is, so the test does not depend on the
    // descriptors the test program really has open.
    fake.process.handles[4] = dk::platform::HandleKind::other;
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(fake.console.reports,
              "Node 1: DOOR32.SYS names descriptor 4 as the caller's line, but it is not a socket: the caller is "
              "taken to be on standard input and output.\n");
    // The refused descriptor is dropped, not kept for later use, and the line is opened all the
    // same.
    EXPECT_EQ(dk::caller_line_settings().line_handle, -1);
    EXPECT_TRUE(fake.line.is_open());
}

TEST_F(StartTest, MaximumDoorTime) {
    struct Case {
        std::uint16_t max;
        std::int16_t left, held;
    };
    // The drop file gives 45 minutes. A maximum of 30 leaves 30 and holds back 45 - 30 = 15; a
    // maximum equal to or above 45 holds back nothing, and 0 means no maximum.
    for (const Case& c : {Case{30, 30, 15}, Case{2000, 45, 0}, Case{45, 45, 0}, Case{0, 45, 0}}) {
        SCOPED_TRACE(c.max);
        fresh_kit();
        put({"DORINFO1.DEF", dorinfo("JOHN", 45)});
        control.max_door_minutes = c.max;
        ASSERT_EQ(start_kit(), -1);
        EXPECT_EQ(control.minutes_left, c.left);
        EXPECT_EQ(control.held_back_minutes, c.held);
        // The time the drop file gave is kept whole, even when part of it is held back.
        EXPECT_EQ(start_state.minutes_at_start, 45);
    }
}

TEST_F(StartTest, RemoteCallOpensTheLine) {
    struct Case {
        std::uint32_t locked;
        std::uint8_t serial_port;
        std::uint32_t opened;
        std::int8_t port;
    };
    // A locked speed of 1 leaves the drop file's 2400 in force, while 38400 replaces it. A serial
    // port of 255 leaves the file's port, and ports count from 0, so COM2 is 1; the value 3 is
    // taken as it stands.
    for (const Case& c : {Case{1, 255, 2400, 1}, Case{38400, 255, 38400, 1}, Case{1, 3, 2400, 3}}) {
        SCOPED_TRACE(c.opened);
        fresh_kit();
        put({"DORINFO1.DEF", dorinfo("JOHN", 45, "COM2", "2400 BAUD,N,8,1")});
        control.locked_bps = c.locked;
        control.serial_port = c.serial_port;
        ASSERT_EQ(start_kit(), -1);
        EXPECT_TRUE(fake.line.is_open());
        EXPECT_EQ(fake.line.opened_baud, c.opened);
        EXPECT_EQ(control.baud, c.opened);
        // The caller's speed from the drop file survives a locked one: with the line opened at
        // 38400 this is still 2400.
        EXPECT_EQ(start_state.saved_baud, 2400u);
        EXPECT_EQ(control.port_number, c.port);
    }

    // A local drop file opens no line, whatever is locked; SerialPort
    // still replaces its port, which the drop file written back carries.
    fresh_kit();
    put({"DORINFO1.DEF", dorinfo("JOHN")});
    control.locked_bps = 38400;
    control.serial_port = 3;
    ASSERT_EQ(start_kit(), -1);
    EXPECT_FALSE(fake.line.is_open());
    EXPECT_EQ(control.baud, 0u);
    EXPECT_EQ(control.port_number, 3);
}

TEST_F(StartTest, ProgramPresetSpeedIsLocked) {
    put({"DORINFO1.DEF", dorinfo("JOHN", 45, "COM1", "2400 BAUD,N,8,1")});
    // A speed set before the start is used for the line in place of the file's 2400, with nothing
    // set in locked_bps.
    control.baud = 19200;
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(fake.line.opened_baud, 19200u);
    EXPECT_EQ(start_state.saved_baud, 2400u);
}

// The rows a telnet client reported (or the pty has) set the screen length
// where the drop file gives none (rows less one); a drop file's own stays.
TEST_F(StartTest, WindowSizeSetsTheScreenLengthTheDropFileDoesNotGive) {
    fake.line.rows = 50;
    put({"DORINFO1.DEF", dorinfo("JOHN", 45, "COM1", "2400 BAUD,N,8,1")});
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(control.screen_length, 49);

    fresh_kit();
    fake.line.rows = 50;
    put({"CHAIN.TXT", chain_txt("JOHN")});
    control.baud = 2400;  // CHAIN.TXT's own line 15 says local
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(control.screen_length, 24);

    // DOOR32.SYS carries no screen length either.
    fresh_kit();
    fake.line.rows = 40;
    put({"DOOR32.SYS", door32_sys("JOHN")});
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(control.screen_length, 39);

    fresh_kit();
    fake.line.rows = 1;  // a window of one row tells nothing
    put({"DORINFO1.DEF", dorinfo("JOHN", 45, "COM1", "2400 BAUD,N,8,1")});
    ASSERT_EQ(start_kit(), -1);
    // The length a DORINFO caller gets when the window gives no usable rows; counting the one row
    // would have made it 0.
    EXPECT_EQ(control.screen_length, 23);
}

TEST_F(StartTest, LocalModeAndKitDefaults) {
    control.local_mode = 1;
    dk::set_text(control.bbs_name, "The Tavern");
    ASSERT_EQ(start_kit(), -1);
    EXPECT_EQ(control.drop_file_kind, dk::kind_none);
    EXPECT_EQ(control.baud, 0u);
    EXPECT_EQ(control.ansi_mode, 1);
    EXPECT_EQ(control.minutes_left, 60);
    EXPECT_EQ(control.security_level, 0xFFFF);   // the sysop: no area open to a level is closed to him
    EXPECT_STREQ(control.caller_location, "The Tavern");
    EXPECT_STREQ(control.sysop_name, "Sysop");
    EXPECT_STREQ(control.caller_name, "Sysop");
    EXPECT_STREQ(control.log_file_name, "DOOR.LOG");
    EXPECT_STREQ(control.terminating_call_text, "Terminating Call");
    EXPECT_STREQ(control.time_expired_text, "\n\rSorry, you have used up of your time for this session.\n\r\n\r");
    EXPECT_STREQ(control.colour_names[0], "BLACK");
    EXPECT_STREQ(control.colour_names[11], "FLASHING");
    EXPECT_STREQ(control.config_keywords[46], "FIFOTriggerSize");
    EXPECT_EQ(dropfile_state.raw_lines.size(), 25u);
    EXPECT_EQ(output_state.keys.slots(), 256u);
    EXPECT_FALSE(fake.line.is_open());
    EXPECT_TRUE(dk::kit_started());
    EXPECT_EQ(fake.process.exit_handlers.size(), 1u);

    // A second start does nothing.
    dk::set_text(control.caller_name, "Changed");
    dk::start();
    EXPECT_STREQ(control.caller_name, "Changed");
    EXPECT_EQ(fake.process.exit_handlers.size(), 1u);
}

TEST_F(StartTest, LocalModeNamesFromTheConfiguration) {
    // The LocalMode keyword alone turns local mode on here; control.local_mode is not touched by
    // the test. The directory holds no drop file, so the start would fail if the keyword were not
    // read.
    dir.write("TAVLEN.CFG", "LocalMode\nSystemName Tavern II\nSysopName Eve Owner\n");
    control.config_path = "TAVLEN.CFG";
    control.config_reader = dk::read_config;
    control.key_queue_size = 64;
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(control.caller_location, "Tavern II");
    EXPECT_STREQ(control.caller_name, "Eve Owner");
    EXPECT_STREQ(control.bbs_name, "Tavern II");
    EXPECT_STREQ(control.sysop_name, "Eve Owner");
    // The size the program asked for replaces the 256 slots used when none is given.
    EXPECT_EQ(output_state.keys.slots(), 64u);
}

// The drop file calls the system THE TAVERN, so "Tavern II" can have come from the configuration
// alone.
TEST_F(StartTest, ConfiguredNamesWinOverTheDropFile) {
    put({"DORINFO1.DEF", dorinfo("JOHN")});
    dir.write("TAVLEN.CFG", "SystemName Tavern II\nSysopName Eve Owner\nPageDuration 5\nInactivityTimeout 90\n");
    control.config_path = "TAVLEN.CFG";
    control.config_reader = dk::read_config;
    ASSERT_EQ(start_kit(), -1);
    EXPECT_STREQ(control.bbs_name, "Tavern II");
    EXPECT_STREQ(control.sysop_name, "Eve Owner");
    EXPECT_EQ(control.page_duration, 5);
    EXPECT_EQ(control.inactivity_timeout, 90);
    // Outside local mode the location remains the caller's own from the drop file, even with a
    // system name configured.
    EXPECT_STREQ(control.caller_location, "Bergen");
}

}  // namespace
