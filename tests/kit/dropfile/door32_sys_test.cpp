// DOOR32.SYS: every line, the forms BBSs write it in, files that end early,
// garbage and hostile values, and the file left as it was by every exit.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

const std::vector<std::string> sample = {
    "2",              // 1 comm type: telnet
    "7",              // 2 socket handle
    "38400",          // 3 speed
    "SampleBBS 1.0",  // 4 BBS software
    "42",             // 5 record number
    "JOHN SMITH",     // 6 real name
    "johnny b",       // 7 alias
    "50",             // 8 security level
    "45",             // 9 minutes left
    "1",              // 10 emulation: ANSI
    "3",              // 11 node
};

class Door32SysTest : public DropFileTest<door32_sys_format> {
protected:
    Door32SysTest() { control.node_number = 9; }  // what TASK or Node gave
    // Counts lines from 1, as the numbers beside sample do, and changes a copy so that sample
    // stays whole. at() throws on a number outside the list.
    bool read_with(std::size_t number, const std::string& text) {
        auto changed = sample;
        changed.at(number - 1) = text;
        return read(join_lines(changed));
    }
};

TEST_F(Door32SysTest, ReadsEveryLine) {
    ASSERT_TRUE(read(join_lines(sample)));
    // Both names come back with a capital at the start of each word, whatever case the file has.
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(door32_comm_type()), "2"},
        {std::to_string(door32_handle()), "7"},
        {std::to_string(door32_speed()), "38400"},
        {std::to_string(control.baud), "38400"},
        {std::to_string(control.port_number), "0"},
        {std::to_string(control.caller_record_number), "42"},
        {control.caller_name, "John Smith"},
        {control.caller_alias, "Johnny B"},
        {std::to_string(control.security_level), "50"},
        {std::to_string(control.minutes_left), "45"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.avatar_mode), "0"},
        {std::to_string(control.rip_mode), "0"},
        {std::to_string(control.node_number), "3"},
        {std::to_string(control.drop_file_kind), "12"},
        // What the format does not carry: a custom drop file's defaults.
        {control.caller_location, "Unknown Location"},
        {std::to_string(control.screen_length), "23"},
        {std::to_string(control.page_pausing), "1"},
        {std::to_string(control.caller_flags), "6"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(Door32SysTest, FormsBBSsWrite) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::string>> lines;
        int comm_type, handle;
        std::uint32_t baud;
        int port;
    };
    const Case cases[] = {
        {"2 / -1: the caller on stdin/stdout", {{1, "2"}, {2, "-1"}}, 2, -1, 38400, 0},
        {"2 with a descriptor", {{1, "2"}, {2, "5"}}, 2, 5, 38400, 0},
        {"0 with a descriptor: local until the line shows a socket", {{1, "0"}, {2, "5"}}, 0, 5, 0, -1},
        {"0 / -1: local", {{1, "0"}, {2, "-1"}}, 0, -1, 0, -1},
        {"1: serial", {{1, "1"}, {2, "4"}, {3, "19200"}}, 1, 4, 19200, 0},
        {"speed 0 in a remote call", {{3, "0"}}, 2, 7, 38400, 0},
        {"speed in 32 bits", {{3, "115200"}}, 2, 7, 115200, 0},
        {"blanks and a comment after the numbers", {{1, " 2 telnet"}, {2, "\t6 (socket)"}}, 2, 6, 38400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto changed = sample;
        for (const auto& [number, text] : c.lines) changed.at(number - 1) = text;
        ASSERT_TRUE(read(join_lines(changed)));
        EXPECT_EQ(door32_comm_type(), c.comm_type);
        EXPECT_EQ(door32_handle(), c.handle);
        EXPECT_EQ(control.baud, c.baud);
        EXPECT_EQ(control.port_number, c.port);
    }

    // Line feeds alone, a lower-case name, and seconds where minutes belong.
    auto changed = sample;
    changed[5] = "mary o'brien-smith";
    // 5400 seconds would be 90 minutes, but the line is taken as minutes and held to one day,
    // 1440.
    changed[8] = "5400";
    std::string lf_only;
    for (const auto& l : changed) lf_only += l + "\n";
    ASSERT_TRUE(read(lf_only));
    EXPECT_STREQ(control.caller_name, "Mary O'brien-Smith");
    EXPECT_EQ(control.minutes_left, 1440);
    EXPECT_EQ(control.node_number, 3);
}

TEST_F(Door32SysTest, Emulation) {
    struct Case {
        const char* line;
        int ansi, avatar, rip;
    };
    // 3 turns on RIP together with ANSI, and 2 turns on AVATAR without ANSI. A number outside 0 to
    // 3 falls back to ANSI, while text that is no number gives none of the three.
    const Case cases[] = {
        {"0", 0, 0, 0}, {"1", 1, 0, 0}, {"2", 0, 1, 0}, {"3", 1, 0, 1},
        {"4", 1, 0, 0}, {"99", 1, 0, 0}, {"-1", 1, 0, 0}, {"ANSI", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(read_with(10, c.line));
        EXPECT_EQ(control.ansi_mode, c.ansi);
        EXPECT_EQ(control.avatar_mode, c.avatar);
        EXPECT_EQ(control.rip_mode, c.rip);
    }
}

TEST_F(Door32SysTest, ValuesAreHeldToWhatTheyCanMean) {
    struct Case {
        std::size_t line;
        std::string text;
        // A plain function pointer, so the lambdas below must capture nothing. Each reads the
        // shared state when it is called, which is after the file was read.
        std::string (*got)();
        std::string want;
    };
    auto handle = [] { return std::to_string(door32_handle()); };
    auto minutes = [] { return std::to_string(control.minutes_left); };
    auto node = [] { return std::to_string(control.node_number); };
    auto security = [] { return std::to_string(control.security_level); };
    auto record = [] { return std::to_string(control.caller_record_number); };
    auto name = [] { return std::string(control.caller_name); };
    // Values out of range are held at a limit or refused, not wrapped: in 16 bits a level of 70000
    // would become 4464, and -1 would become 65535. A handle above 2147483647, the largest 32-bit
    // int, becomes -1. A node outside 1 to 65535 leaves the earlier node in place.
    const Case cases[] = {
        {2, "2000000000", handle, "2000000000"},
        {2, "2147483648", handle, "-1"},
        {2, "99999999999999999999999", handle, "-1"},
        {2, "-7", handle, "-1"},
        {2, "", handle, "-1"},  // not descriptor 0, which is stdin
        {2, "COM1", handle, "-1"},
        {9, "1440", minutes, "1440"},
        {9, "1441", minutes, "1440"},
        {9, "99999999999999999999999", minutes, "1440"},
        {9, "-5", minutes, "0"},
        {9, "-99999", minutes, "0"},
        {11, "-4", node, "9"},
        {11, "0", node, "9"},
        {11, "65536", node, "9"},
        {11, "node", node, "9"},
        {11, "65535", node, "65535"},
        {8, "-1", security, "0"},  // never all areas by wrapping round
        {8, "70000", security, "65535"},
        {5, "100000", record, "65535"},
        {6, "", name, "Johnny B"},  // a BBS of aliases
        {6, std::string(300, 'x'), name, "X" + std::string(34, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.text.substr(0, 30));
        control.node_number = 9;
        ASSERT_TRUE(read_with(c.line, c.text));
        EXPECT_EQ(c.got(), c.want);
    }

    auto changed = sample;
    // With the real name empty the alias stands in for it, as in the table above. With both empty
    // a fixed name is used, so the caller still has one.
    changed[5] = changed[6] = "";
    ASSERT_TRUE(read(join_lines(changed)));
    EXPECT_STREQ(control.caller_name, "Unknown User");
}

TEST_F(Door32SysTest, OverlongLineIsCutAndTheNextLinesStayInPlace) {
    // In CHAIN.TXT the rest of a long line is read as the next line; here it is thrown away.
    // Otherwise the five megabytes of 7s would spill into the lines that follow, and the checks on
    // level, time or node would fail.
    for (std::size_t number : {4u, 6u, 10u}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(read_with(number, std::string(5 * 1024 * 1024, '7')));
        EXPECT_STREQ(control.caller_alias, "Johnny B");
        EXPECT_EQ(control.security_level, 50);
        EXPECT_EQ(control.minutes_left, 45);
        EXPECT_EQ(control.node_number, 3);
        EXPECT_LE(std::string(control.caller_name).size(), 35u);
    }
}

TEST_F(Door32SysTest, TenLinesAreEnoughElevenAreRead) {
    for (std::size_t n = 0; n < 10; ++n) EXPECT_FALSE(read(join_lines(sample, n))) << n << " lines";
    ASSERT_TRUE(read(join_lines(sample, 10)));
    EXPECT_EQ(control.node_number, 9);
    EXPECT_EQ(control.minutes_left, 45);
}

TEST_F(Door32SysTest, NoCommTypeIsNoDoor32Sys) {
    // The first line has to give 0, 1 or 2. An empty one must not count as 0, which would make it
    // a local call.
    for (const char* first : {"3", "-1", "two", "", "COM1:"}) {
        SCOPED_TRACE(first);
        EXPECT_FALSE(read_with(1, first));
    }
}

TEST_F(Door32SysTest, GarbageNeverGoesOutOfBounds) {
    // The fixed seed gives the same bytes on each run, so a failing round can be repeated. The
    // random part grows from 0 to 1393 bytes.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(static_cast<std::size_t>(round) * 7, '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        // Half of them start as a DOOR32.SYS would, so the rest is read too.
        if (round % 2) bytes = "2\r\n" + bytes;
        control.reset();
        reset_kit_for_tests();
        // Refusing garbage is a good result; the limits below apply when the file was accepted.
        if (!read(bytes)) continue;
        EXPECT_GE(control.minutes_left, 0);
        EXPECT_LE(control.minutes_left, 1440);
        EXPECT_GE(door32_handle(), -1);
        EXPECT_LE(std::string(control.caller_name).size(), 35u);
        EXPECT_LE(std::string(control.caller_alias).size(), 35u);
        EXPECT_LE(control.ansi_mode + control.avatar_mode, 1);
    }
}

// No BBS reads DOOR32.SYS back: whatever the exit, it stays as it came,
// and the handle is only kept, never written to, even when it names a
// file the door has open.
class Door32SysExit : public KitTest {
protected:
    Door32SysExit() : cd_(dir.path()) {}
    // Declared before cd_ because members are built in that order and cd_ needs its path. It also
    // means that cd_ is destroyed first, while dir still exists.
    TempDir dir;

private:
    ChangeDir cd_;
};

TEST_F(Door32SysExit, FileIsLeftAsItWasFound) {
    const int log = ::open(dir.file("DOOR.LOG").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(log, 0);
    ASSERT_EQ(::write(log, "log\n", 4), 4);
    auto changed = sample;
    changed[1] = std::to_string(log);
    const std::string bytes = join_lines(changed);

    struct Case {
        std::uint8_t errorlevel;
        bool hang_up;
        bool safety_net;
    };
    // Four cases go through leave, one of them hanging up. The last calls exit_safety_net
    // directly, and its 6 serves only as the trace label.
    for (const Case& c : {Case{10, false, false}, Case{11, true, false}, Case{1, false, false},
                          Case{3, false, false}, Case{6, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.errorlevel));
        // The order matters: the resets clear what the round before left, and the drop file and
        // the log name must then be in place before start() runs.
        control.reset();
        reset_kit_for_tests();
        dir.write("DOOR32.SYS", bytes);
        set_text(control.log_file_name, "DOOR.LOG");
        dk::start();
        ASSERT_EQ(control.drop_file_kind, kind_door32_sys) << fake.console.reports;
        EXPECT_EQ(door32_handle(), log);
        if (c.safety_net) exit_safety_net();
        else EXPECT_EQ(exit_status([&] { dk::leave(c.errorlevel, c.hang_up); }), c.errorlevel);
        EXPECT_EQ(dir.read("DOOR32.SYS"), bytes);
        EXPECT_EQ(dir.read("DOOR.LOG"), "log\n");
    }
    ::close(log);
}

}  // namespace
}  // namespace dk::dropfile
