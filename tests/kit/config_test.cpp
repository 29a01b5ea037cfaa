// The configuration reader: value syntaxes, the paging hours of today,
// the program's hook, long and binary lines, the custom drop file, the
// fixed text fields, DoorDir and the platform's own keywords.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/control.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::control;
using dk::config_state;

constexpr std::int64_t monday = 1704067200;  // 2024-01-01 00:00 UTC
constexpr std::int64_t sunday = monday - 86400;

// What record_hook was given, in order. The hook is a plain function, so its record is a global,
// emptied by the fixture's constructor and by fresh_kit().
std::vector<std::pair<std::string, std::string>> hook_calls;

void record_hook(const char* keyword, const char* value) { hook_calls.emplace_back(keyword, value); }

// A literal with its NUL bytes.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops that one and keeps the NULs inside:
    // "a\0b" has N = 4 and gives three characters. Building the string from the pointer alone
    // would stop at the first NUL.
    return std::string(text, N - 1);
}

// Runs each test in a temporary directory of its own, made the current one, with the clock at noon
// on a Monday. Files written through dir can therefore be found by bare name as well as by full
// path.
class ConfigTest : public dk::testing::KitTest {
protected:
    ConfigTest() : cd_(dir.path()) {
        hook_calls.clear();
        fake.clock.set(monday + 12 * 3600);
    }
    // The drive map is global; left in place, it would change how the next test's DOS paths
    // resolve.
    ~ConfigTest() override { dk::dos_path::clear_drives(); }

    // Starts the kit on this configuration text; the exit status when the
    // start ended the process, else -1.
    int start_with(const std::string& text) {
        dir.write("TAVLEN.CFG", text);
        // Kept in a member, so that the text c_str() points to outlasts this call.
        path_ = dir.file("TAVLEN.CFG");
        control.config_path = path_.c_str();
        control.config_reader = dk::read_config;
        control.on_config_line = record_hook;
        return dk::testing::exit_status([] { dk::start(); });
    }

    // The kit back to its first state, for a table of starts in one test.
    void fresh_kit() {
        // Files in dir stay, so a later start in the same test can still read what an earlier one
        // wrote.
        control.reset();
        dk::reset_kit_for_tests();
        dk::dos_path::clear_drives();
        hook_calls.clear();
    }

    // Must stay declared before cd_: members are built in this order, and cd_ is built from
    // dir.path(). On the way out cd_ goes first, while the directory still exists.
    dk::testing::TempDir dir;

private:
    dk::testing::ChangeDir cd_;
    std::string path_;
};

TEST_F(ConfigTest, ValueSyntaxes) {
    struct Case {
        const char* line;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"nofossil", [] { EXPECT_EQ(control.no_fossil, 1); }},
        {"NOFOSSIL and a value that is ignored", [] { EXPECT_EQ(control.no_fossil, 1); }},
        {"SysopName Bob ; the owner", [] { EXPECT_STREQ(control.sysop_name, "Bob"); }},
        {" \tSystemName   The Tavern BBS \t ", [] { EXPECT_STREQ(control.bbs_name, "The Tavern BBS"); }},
        {"InactivityTimeout -5", [] { EXPECT_EQ(control.inactivity_timeout, 5); }},
        {"InactivityTimeout 40000", [] { EXPECT_EQ(control.inactivity_timeout, 200); }},
        {"InactivityTimeout 0", [] { EXPECT_EQ(control.inactivity_timeout, 200); }},
        {"InactivityTimeout 300 seconds", [] { EXPECT_EQ(control.inactivity_timeout, 300); }},
        {"PortAddress 2F8", [] { EXPECT_EQ(control.port_address, 0x2F8); }},
        {"PortAddress F8", [] { EXPECT_EQ(control.port_address, 0x8); }},
        {"PortAddress", [] { EXPECT_EQ(control.port_address, 0); }},
        {"ChatUserColour bright white on blue", [] { EXPECT_EQ(control.chat_user_colour, 0x1F); }},
        {"ChatUserColour black", [] { EXPECT_EQ(control.chat_user_colour, 0x0F); }},
        {"ChatSysopColour `red`", [] { EXPECT_EQ(control.chat_sysop_colour, 0x07); }},
        {"PagePromptColour yellow on red", [] { EXPECT_EQ(control.page_prompt_colour, 0x46); }},
        {"LockedBPS 115200", [] { EXPECT_EQ(control.locked_bps, 115200u); }},
        {"SerialPort 2", [] { EXPECT_EQ(control.serial_port, 2); }},
        {"SerialPort 258", [] { EXPECT_EQ(control.serial_port, 2); }},  // numbers wrap at their field's width
        {"ReceiveBuffer 65537", [] { EXPECT_EQ(control.receive_buffer_size, 1); }},
        {"PageDuration 30", [] { EXPECT_EQ(control.page_duration, 30); }},
        {"Node 7", [] { EXPECT_EQ(control.node_number, 7); }},
        {"Node node-seven", [] { EXPECT_EQ(control.node_number, 0); }},
        {"Personality RemoteAccess", [] { EXPECT_STREQ(control.personality, "RemoteAccess"); }},
        {"DisableLogging", [] { EXPECT_EQ(control.logging_disabled, 1); }},
        {"LogFileName C:\\LOGS\\DOORS.LOG", [] { EXPECT_STREQ(control.log_file_name, "C:\\LOGS\\DOORS.LOG"); }},
        {"ReceiveBuffer 4096", [] { EXPECT_EQ(control.receive_buffer_size, 4096); }},
        {"FIFOTriggerSize 14", [] { EXPECT_EQ(control.fifo_trigger_size, 14); }},
        {"MaximumDoorTime 20",
         [] {
             EXPECT_EQ(control.minutes_left, 20);  // local mode gives 60
             EXPECT_EQ(control.held_back_minutes, 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh_kit();
        ASSERT_EQ(start_with(std::string("LocalMode\n") + c.line + "\n"), -1);
        c.check();
        EXPECT_TRUE(hook_calls.empty());
    }
}

// Hours are held as minutes after midnight: 09:00 is 9 * 60 = 540 and 22:30 is 1350. A line for
// another day leaves the default of 480 to 1320, which is 08:00 to 22:00.
TEST_F(ConfigTest, PagingHoursCountOnlyForToday) {
    struct Case {
        std::int64_t day;
        const char* lines;
        int start, end;
    };
    // A later line for the same day wins, and the keyword's case does not matter. The start may
    // lie after the end, and the two are not swapped. A point or comma works like the colon, and
    // seconds are dropped. A dash does not separate the two times, so that row sets only the start
    // and leaves the end at 0; a keyword without hours gives 0 for both.
    const Case cases[] = {
        {monday, "MondayPagingHours 09:00 22:30", 540, 1350},
        {monday, "TuesdayPagingHours 09:00 22:30", 480, 1320},
        {sunday, "SundayPagingHours 09:00 22:30", 540, 1350},
        {sunday, "MondayPagingHours 09:00 22:30", 480, 1320},
        {monday, "MondayPagingHours 10:00 11:00\nmondaypaginghours 12:00 13:00", 720, 780},
        {monday, "MondayPagingHours 22:00 06:00", 1320, 360},  // across midnight
        {monday, "MondayPagingHours 9 17", 540, 1020},
        {monday, "MondayPagingHours 9.30 21,15", 570, 1275},
        {monday, "MondayPagingHours 8:00:59 20:15", 480, 1215},
        {monday, "MondayPagingHours 09:00-22:30", 540, 0},
        {monday, "MondayPagingHours", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        fresh_kit();
        // 23:59 is the day's last minute, which must still count as that day.
        fake.clock.set(c.day + 23 * 3600 + 59 * 60);
        ASSERT_EQ(start_with(std::string("LocalMode\n") + c.lines + "\n"), -1);
        EXPECT_EQ(control.paging_start, c.start);
        EXPECT_EQ(control.paging_end, c.end);
        EXPECT_EQ(control.paging_state, 2);
    }
}

TEST_F(ConfigTest, HookGetsProgramKeywordsOnly) {
    ASSERT_EQ(start_with("; the door's own settings\r\n"
                         "LocalMode\r\n"
                         "STRIPHEADER 1\r\n"
                         "Node 3\r\n"
                         "bbssffarea   C:\\BBS\\SFFAREA.DAT   ; where the areas are\r\n"
                         "CallerLine stdio\r\n"
                         "DosDrive C /tmp\r\n"
                         "\t   \r\n"
                         "BBSDISPLAY\r\n"
                         "AKeywordMuchLongerThanThirtyTwoCharacters its value\r\n"),
              -1);
    // Keywords arrive in capitals and cut to 32 characters, values without their comment and outer
    // blanks. Comment lines, blank lines and the kit's own keywords, CallerLine and DosDrive among
    // them, are left out; a keyword without a value comes with an empty one.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"STRIPHEADER", "1"},
        {"BBSSFFAREA", "C:\\BBS\\SFFAREA.DAT"},
        {"BBSDISPLAY", ""},
        {"AKEYWORDMUCHLONGERTHANTHIRTYTWOC", "its value"},
    };
    EXPECT_EQ(hook_calls, expected);
    EXPECT_EQ(control.node_number, 3);
}

TEST_F(ConfigTest, StartFromTheHookDoesNothing) {
    control.on_config_line = nullptr;
    // The program's keyword stands before LocalMode, so the hook runs while the rest of the file
    // is still unread.
    dir.write("TAVLEN.CFG", "STRIPHEADER 1\nLocalMode\n");
    std::string path = dir.file("TAVLEN.CFG");
    control.config_path = path.c_str();
    control.config_reader = dk::read_config;
    // Static, so that the hook below can count without a capture; set to 0 apart, since a static
    // is initialised only once.
    static int calls;
    calls = 0;
    control.on_config_line = [](const char*, const char*) {
        ++calls;
        dk::start();  // the kit is reading its configuration: no effect
        EXPECT_EQ(control.drop_file_kind, dk::kind_none);
    };
    dk::start();
    // Had the inner start read the file again, the hook would have been called a second time.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(control.minutes_left, 60);  // LocalMode after the hook still counted
}

TEST_F(ConfigTest, LongLinesAreSplitAt256Characters) {
    struct Case {
        const char* what;
        std::string text;
        int node;
    };
    // In the second case 250 x's and " Node " fill the 256 characters, so the 9 falls on the next
    // line and the node stays at its default of 1. The 10,000 y's make 39 full reads and a rest of
    // 16, which ends at the newline, so "Node 4" is a line of its own. In the last case the
    // literal is split after \x00 because d and e would otherwise be read as more hex digits; the
    // NUL cuts that line to "No", and Node 5 stands.
    const Case cases[] = {
        {"rest of a 256-character read is the next line", std::string(256, 'x') + "Node 9\n", 9},
        {"within the first 256 characters it is a value", std::string(250, 'x') + " Node 9\n", 1},
        {"a 10 kB line, then a real line", std::string(10000, 'y') + "\nNode 4\n", 4},
        {"binary bytes", bytes("\x01\xfe\x7f junk\n\xff\xff Node 8\nNode 6\x00 garbage\n"), 6},
        {"a NUL ends the line", bytes("Node 5\nNo\x00" "de 7\n"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_kit();
        ASSERT_EQ(start_with("LocalMode\n" + c.text), -1);
        EXPECT_EQ(control.node_number, c.node);
        // However a long line is cut up, the hook may rely on these two limits.
        for (const auto& [keyword, value] : hook_calls) {
            EXPECT_LE(keyword.size(), 32u);
            EXPECT_LE(value.size(), 256u);
        }
    }
}

TEST_F(ConfigTest, CustomDropFile) {
    const std::string fixtures = std::string(TAVLEN_SOURCE_DIR) + "/tests/fixtures/config/";
    std::filesystem::copy_file(fixtures + "CUSTOM.DAT", dir.file("CUSTOM.DAT"));
    std::ifstream in(fixtures + "custom.cfg", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(start_with(text), -1);

    EXPECT_EQ(control.drop_file_kind, dk::kind_custom);
    EXPECT_EQ(control.port_number, 1);
    EXPECT_EQ(control.baud, 38400u);
    // A remote speed opens the caller's line at that speed; the local calls in the next test leave
    // it closed.
    EXPECT_TRUE(fake.line.is_open());
    EXPECT_EQ(fake.line.opened_baud, 38400u);
    EXPECT_STREQ(control.caller_name, "John Smith");
    EXPECT_STREQ(control.caller_location, "New York");
    // Three amounts of time add up, here to 210 minutes.
    EXPECT_EQ(control.minutes_left, 90 + 75 + 45);
    EXPECT_EQ(control.security_level, 25);
    EXPECT_EQ(control.ansi_mode, 1);
    EXPECT_EQ(control.avatar_mode, 0);
    EXPECT_EQ(control.node_number, 4);
    EXPECT_STREQ(control.bbs_name, "The Tavern BBS");
    EXPECT_EQ(control.caller_flags, 0x04);  // screen clearing switched off
    EXPECT_EQ(control.screen_length, 23);
}

TEST_F(ConfigTest, CustomDropFileDefaultsAndSearch) {
    std::filesystem::create_directory(dir.file("bbs"));
    // Both directories hold the file under different callers, so the name tells which was read:
    // BBSDir goes before the current directory. The configuration asks for custom.dat in small
    // letters and must still find it.
    dir.write("bbs/CUSTOM.DAT", "ALICE\r\n");
    dir.write("CUSTOM.DAT", "BOB\r\n");
    ASSERT_EQ(start_with("BBSDir " + dir.file("bbs") + "\n"
                         "CustomFileName custom.dat\n"
                         "CustomFileLine username\n"
                         "CustomFileLine City\n"  // at the end of the file: nothing
                         "CustomFileName CUSTOM.DAT\n"),  // already open: ignored
              -1);
    // The file has ALICE; a name all in capitals is put into mixed case.
    EXPECT_STREQ(control.caller_name, "Alice");
    EXPECT_STREQ(control.caller_location, "Unknown Location");
    EXPECT_EQ(control.minutes_left, 30);  // 0 left gives 30
    EXPECT_EQ(control.security_level, 1);
    EXPECT_EQ(control.baud, 0u);
    EXPECT_FALSE(fake.line.is_open());

    fresh_kit();
    // One line in the file for two CustomFileLine entries: ComPort takes the 0 and ModemBPS finds
    // nothing left to read.
    dir.write("CUSTOM.DAT", "0\r\n");
    ASSERT_EQ(start_with("CustomFileName CUSTOM.DAT\nCustomFileLine ComPort\nCustomFileLine ModemBPS\n"), -1);
    EXPECT_EQ(control.port_number, -1);
    EXPECT_EQ(control.baud, 0u);  // ComPort 0: a local call
    EXPECT_FALSE(fake.line.is_open());
}

// The speed is held in 32 bits: 115200 is not cut to 49664.
TEST_F(ConfigTest, CustomModemSpeedAboveSixteenBits) {
    // 230400 would be cut to 33792 in 16 bits; 2400 fits either way and shows that ordinary speeds
    // still work.
    for (std::uint32_t bps : {115200u, 230400u, 2400u}) {
        SCOPED_TRACE(bps);
        fresh_kit();
        dir.write("CUSTOM.DAT", "1\r\n" + std::to_string(bps) + "\r\n");
        ASSERT_EQ(start_with("CustomFileName CUSTOM.DAT\nCustomFileLine ComPort\nCustomFileLine ModemBPS\n"), -1);
        EXPECT_EQ(control.baud, bps);
        EXPECT_EQ(fake.line.opened_baud, bps);
    }
}

TEST_F(ConfigTest, CustomDropFileIgnoredAfterLocalModeOrWhenMissing) {
    dir.write("CUSTOM.DAT", "BOB\r\n");
    // LocalMode stands before the custom lines, so they are passed over and the caller is the
    // local sysop, although CUSTOM.DAT exists.
    ASSERT_EQ(start_with("LocalMode\nCustomFileName CUSTOM.DAT\nCustomFileLine UserName\n"), -1);
    EXPECT_EQ(control.drop_file_kind, dk::kind_none);
    EXPECT_STREQ(control.caller_name, "Sysop");

    // Not found: the drop-file search runs as if the lines were absent.
    fresh_kit();
    // CUSTOM.DAT is still in the directory, but the configuration names another file. With no drop
    // file found the start ends the process, with status 0 and a report on the console.
    EXPECT_EQ(start_with("CustomFileName NOSUCH.DAT\nCustomFileLine UserName\n"), 0);
    EXPECT_NE(fake.console.reports.find("Critical Error [Door Kit]: Unable to read door information"),
              std::string::npos);
}

TEST_F(ConfigTest, TextFieldsAreCutToTheirWidth) {
    // 203 characters with the drive. The longest line below has 212, under the reader's 256, so
    // the cuts checked here come from the fields and not from line splitting.
    const std::string long_dir = "C:\\" + std::string(200, 'D');
    ASSERT_EQ(start_with("LocalMode\nDosDrive C /nonexistent-tavlen\n"
                         "DoorDir " + long_dir + "\n"
                         "LogFileName " + std::string(200, 'L') + "\n"
                         "BBSDir " + std::string(100, 'B') + "\n"
                         "SwappingDir " + std::string(100, 'S') + "\n"
                         "SysopName " + std::string(60, 'N') + "\n"
                         "Personality " + std::string(60, 'P') + "\n"),
              -1);
    // Values that are too long are shortened, not refused: the door's directory keeps "C:\" and 76
    // of the 200 D's, 79 characters in all.
    EXPECT_EQ(std::string(control.door_dir), long_dir.substr(0, 79));
    EXPECT_EQ(std::string(control.log_file_name), std::string(79, 'L'));
    EXPECT_EQ(std::string(control.bbs_dir), std::string(59, 'B'));
    EXPECT_EQ(std::string(control.swap_dir), std::string(79, 'S'));
    EXPECT_EQ(std::string(control.sysop_name), std::string(39, 'N'));
    EXPECT_EQ(std::string(control.personality), std::string(32, 'P'));
    EXPECT_FALSE(config_state.door_dir_set);  // the directory does not exist
}

TEST_F(ConfigTest, DoorDirTrailingBackslash) {
    // One closing backslash is taken off, unless it is the root's own: "C:\" and "\" would mean
    // something else without it. Of two closing backslashes, one stays.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\DOORS\\", "C:\\DOORS"},
        {"C:\\", "C:\\"},
        {"\\", "\\"},
        {"C:\\DOORS\\\\", "C:\\DOORS\\"},
        {"C:\\DOORS", "C:\\DOORS"},
    };
    for (const auto& [value, stored] : cases) {
        SCOPED_TRACE(value);
        fresh_kit();
        // Drive C leads to a directory that does not exist, so only the stored text is tested and
        // the start enters nothing.
        ASSERT_EQ(start_with(std::string("LocalMode\nDosDrive C /nonexistent-tavlen\nDoorDir ") + value + "\n"), -1);
        EXPECT_STREQ(control.door_dir, stored);
    }
}

TEST_F(ConfigTest, DoorDirIsEnteredAfterTheStart) {
    // Small letters on disk, capitals in the configuration: the path is found through drive D
    // whatever its case.
    std::filesystem::create_directories(dir.file("doors/tavlen"));
    const std::string before = fake.process.current_dir();
    ASSERT_EQ(start_with("LocalMode\nDosDrive D " + dir.path() + "\nDoorDir D:\\DOORS\\TAVLEN\\\n"), -1);
    EXPECT_STREQ(control.door_dir, "D:\\DOORS\\TAVLEN");
    EXPECT_TRUE(config_state.door_dir_set);
    // The directory left behind is remembered before the change.
    EXPECT_EQ(config_state.dir_before_door_dir, before);
    // canonical() resolves symbolic links, since the temporary directory may be reached through
    // one while the process reports the real path.
    EXPECT_EQ(std::filesystem::path(fake.process.current_dir()),
              std::filesystem::canonical(dir.file("doors/tavlen")));
}

TEST_F(ConfigTest, BareNameRetryAndMissingFile) {
    dir.write("TAVLEN.CFG", "LocalMode\nNode 5\nSTRIPHEADER 1\n");
    control.on_config_line = record_hook;
    control.config_reader = dk::read_config;
    // None of these paths leads to a file, so the reader tries the last part, TAVLEN.CFG, in the
    // current directory. The three forms differ in where the name begins: after a backslash, after
    // a drive's colon and after a slash.
    for (const char* path : {"C:\\NOWHERE\\TAVLEN.CFG", "D:TAVLEN.CFG", "/nonexistent-tavlen/TAVLEN.CFG"}) {
        SCOPED_TRACE(path);
        fresh_kit();
        control.on_config_line = record_hook;
        control.config_reader = dk::read_config;
        control.config_path = path;
        // Called directly, because start_with() would put its own path over the one under test.
        dk::start();
        EXPECT_EQ(control.node_number, 5);
        // A retry that succeeds leaves no error behind.
        EXPECT_EQ(control.error_code, 0);
    }

    fresh_kit();
    control.on_config_line = record_hook;
    control.config_reader = dk::read_config;
    control.config_path = "C:\\NOWHERE\\MISSING.CFG";
    // Set by hand, as there is no file to carry LocalMode; without it the start would go looking
    // for a drop file.
    control.local_mode = 1;
    dk::start();
    // Missing in both places, the file is reported through error_code, but the start goes on with
    // the defaults: node 1 and a limit of 200.
    EXPECT_EQ(control.error_code, dk::error_file_not_found);
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_EQ(control.node_number, 1);
    EXPECT_EQ(control.inactivity_timeout, 200);
}

TEST_F(ConfigTest, DefaultPathIsDoorCfg) {
    // config_path is left unset, so the kit looks for this name in the current directory.
    dir.write("door.cfg", "LocalMode\nNode 12\n");
    control.config_reader = dk::read_config;
    dk::start();
    EXPECT_EQ(control.node_number, 12);
}

TEST_F(ConfigTest, CallerLineAndDosDrive) {
    // Two lines here must come to nothing: 7 is not a drive letter, and E has no directory. The
    // "d:" line shows that a small letter and a colon are accepted and stored as D.
    ASSERT_EQ(start_with("LocalMode\nCallerLine SERIAL\nDosDrive C /srv/bbs/c\ndosdrive d: /srv/bbs/d\n"
                         "DosDrive 7 /nowhere\nDosDrive E\n"),
              -1);
    EXPECT_EQ(config_state.caller_line, "serial");
    const std::vector<std::pair<char, std::string>> drives = {{'C', "/srv/bbs/c"}, {'D', "/srv/bbs/d"}};
    EXPECT_EQ(config_state.dos_drives, drives);
    // rfind(text, 0) == 0 means "begins with". Only the beginning is compared, so the rest of the
    // resolved name is left open.
    EXPECT_EQ(dk::dos_path::resolve_to_create("C:\\SFFAREA.DAT").rfind("/srv/bbs/c", 0), 0u);
    EXPECT_TRUE(hook_calls.empty());

    fresh_kit();
    // The word SERIAL was stored in small letters, but a device path must keep its capitals, as
    // file names on Linux are case-sensitive.
    ASSERT_EQ(start_with("LocalMode\nCallerLine /dev/ttyUSB0\n"), -1);
    EXPECT_EQ(config_state.caller_line, "/dev/ttyUSB0");
}

// Telnet and CallerCharset set the line's layers; the program's command
// line wins over them; neither reaches the program's hook.
TEST_F(ConfigTest, TelnetAndCallerCharset) {
    using dk::CallerCharset;
    struct Case {
        const char* lines;
        // What the command line asked for. An empty option leaves the choice to the configuration;
        // one that is set wins in both directions, on over "No" and off over "Yes".
        dk::LineOptions options;
        bool telnet, utf8;
    };
    // Telnet without a value means yes, and of repeated lines the last one counts. Unknown values
    // such as "maybe" or EBCDIC leave both layers off, as with no lines at all. In the last row
    // the two sources mix: telnet comes from the file, UTF-8 from the command line.
    const Case cases[] = {
        {"", {}, false, false},
        {"Telnet Yes\nCallerCharset UTF-8\n", {}, true, true},
        {"TELNET\ncallercharset utf8\n", {}, true, true},
        {"Telnet Yes\nTelnet No\nCallerCharset UTF-8\nCallerCharset cp437\n", {}, false, false},
        {"Telnet maybe\nCallerCharset EBCDIC\n", {}, false, false},
        {"Telnet No\nCallerCharset CP437\n", {true, CallerCharset::utf8}, true, true},
        {"Telnet Yes\nCallerCharset UTF-8\n", {false, CallerCharset::cp437}, false, false},
        {"Telnet Yes\n", {std::nullopt, CallerCharset::utf8}, true, true},
    };
    for (const Case& c : cases) {
        fresh_kit();
        // Set in every round, the empty options included, and before the start, so that a case
        // does not run with the choices of the one before.
        dk::set_line_options(c.options);
        ASSERT_EQ(start_with(std::string("LocalMode\n") + c.lines), -1) << c.lines;
        const dk::platform::PosixSettings settings = dk::caller_line_settings();
        EXPECT_EQ(settings.telnet, c.telnet) << c.lines;
        EXPECT_EQ(settings.utf8, c.utf8) << c.lines;
        EXPECT_TRUE(hook_calls.empty());
    }
}

// SysopLog names the sysop log (else SYSOP.LOG beside the door log), and
// ClearScreen picks how a screen is cleared; neither reaches the hook.
TEST_F(ConfigTest, SysopLogAndClearScreen) {
    struct Case {
        const char* lines;
        std::string sysop_log;  // from the root; "@" stands for the directory the door runs in
        bool ansi_clear;
    };
    const Case cases[] = {
        {"", "@/SYSOP.LOG", false},
        {"LogFileName /srv/bbs/logs/DOOR.LOG\n", "/srv/bbs/logs/SYSOP.LOG", false},
        {"LogFileName logs\\DOOR.LOG\n", "@/logs/SYSOP.LOG", false},
        {"LogFileName /srv/DOOR.LOG\nSysopLog /var/log/tavlen-sysop.log\nClearScreen ANSI\n",
         "/var/log/tavlen-sysop.log", true},
        {"ClearScreen ansi\nClearScreen FormFeed\n", "@/SYSOP.LOG", false},
        {"ClearScreen sometimes\n", "@/SYSOP.LOG", false},
    };
    for (const Case& c : cases) {
        fresh_kit();
        ASSERT_EQ(start_with(std::string("LocalMode\n") + c.lines), -1) << c.lines;
        std::string expected = c.sysop_log;
        if (expected[0] == '@') expected = dk::platform::current().process->current_dir() + expected.substr(1);
        EXPECT_EQ(dk::caller_line_settings().sysop_log, expected) << c.lines;
        EXPECT_EQ(config_state.ansi_clear, c.ansi_clear) << c.lines;
        EXPECT_TRUE(hook_calls.empty());
    }
}

// EscapeControls forces ZModem's escaping either way; unset, the line
// decides. It never reaches the program's hook.
TEST_F(ConfigTest, EscapeControls) {
    const struct {
        const char* lines;
        std::optional<bool> escape;
    } cases[] = {
        {"", std::nullopt},
        {"EscapeControls Yes\n", true},
        {"ESCAPECONTROLS\n", true},
        {"escapecontrols no\n", false},
        {"EscapeControls No\nEscapeControls maybe\n", false},
    };
    for (const auto& c : cases) {
        fresh_kit();
        ASSERT_EQ(start_with(std::string("LocalMode\n") + c.lines), -1) << c.lines;
        EXPECT_EQ(dk::config_state.escape_controls, c.escape) << c.lines;
        EXPECT_TRUE(hook_calls.empty());
    }
}

}  // namespace
