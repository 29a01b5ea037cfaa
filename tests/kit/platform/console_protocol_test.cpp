#include "kit/platform/console_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace dk::platform::console {
namespace {

TEST(ConsoleProtocol, PacketsDecodeOnlyTheWayTheyTravel) {
    const struct {
        std::string packet;
        bool from_console;
        bool valid;
        char kind;
        std::string payload;
    } cases[] = {
        {"A1", true, true, 'A', "1"},
        {"W1", true, true, 'W', "1"},
        {"K\x1bh", true, true, 'K', "\x1bh"},
        {"K", true, true, 'K', ""},
        {"S\x1b[2J", false, true, 'S', "\x1b[2J"},
        {"Iline", false, true, 'I', "line"},
        {"Nnotice", false, true, 'N', "notice"},
        {"H", false, true, 'H', ""},
        {"Rwhy", false, true, 'R', "why"},
        {"", true, false, 0, ""},
        {"", false, false, 0, ""},
        {"S frame", true, false, 0, ""},   // the door's kinds never come from a console
        {"K keys", false, false, 0, ""},   // nor a console's from the door
        {std::string("\0", 1), true, false, 0, ""},
        {"\xff", true, false, 0, ""},
        {"x", false, false, 0, ""},
        {std::string(max_packet + 1, 'K'), true, false, 0, ""},
    };
    for (const auto& c : cases) {
        auto m = decode(c.packet, c.from_console);
        // Only the first 16 bytes go into a failure message, because one case is longer than
        // max_packet.
        ASSERT_EQ(m.has_value(), c.valid) << c.packet.substr(0, 16);
        if (!m) continue;
        EXPECT_EQ(static_cast<char>(m->kind), c.kind);
        EXPECT_EQ(m->payload, c.payload);
        // Encoding the decoded parts must give back the same bytes, so decode() may neither trim
        // nor alter a payload.
        EXPECT_EQ(encode(m->kind, m->payload), c.packet);
    }
}

TEST(ConsoleProtocol, StatusRoundTripsAndBadStatusIsRefused) {
    NodeStatus s;
    s.node = 3;
    // Tab separates the fields and would add a sixth one here, so control characters in a name
    // have to become spaces.
    s.caller = "Tab\tand\nNewline";
    s.activity = "viewing";
    s.minutes_left = -2;
    s.started = 1000;
    const std::string text = encode_status(s, 1125);
    EXPECT_EQ(text, "3\tTab and Newline\tviewing\t-2\t125");
    auto row = decode_status(text);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->node, 3);
    EXPECT_EQ(row->caller, "Tab and Newline");
    EXPECT_EQ(row->activity, "viewing");
    EXPECT_EQ(row->minutes_left, -2);
    EXPECT_EQ(row->seconds_in_door, 125);
    // The clock going back never shows a negative time in the door.
    EXPECT_EQ(encode_status(s, 900), "3\tTab and Newline\tviewing\t-2\t0");

    // Wrong field counts, letters in or after a number, negative seconds and values out of range:
    // node 70000 is above 65535, 40000 minutes do not fit 16 signed bits.
    for (const char* bad : {"", "3", "3\ta\tb\t4", "3\ta\tb\t4\t5\t6", "x\ta\tb\t4\t5", "3\ta\tb\t4x\t5",
                            "3\ta\tb\t4\t-5", "70000\ta\tb\t4\t5", "3\ta\tb\t40000\t5",
                            "3\ta\tb\t4\t9999999999999999999"})
        EXPECT_FALSE(decode_status(bad).has_value()) << bad;
}

TEST(ConsoleProtocol, WhoRowsLineUpUnderTheHeading) {
    // The name is cut to 30 characters, and 3725 s is 1 h, 2 min and 5 s, hence 1:02:05.
    StatusRow row{12, "A Caller With A Very Long Name Indeed", "building the list", 45, 3725};
    const std::string line = who_row(row);
    EXPECT_EQ(line, "  12  A Caller With A Very Long Name  building the list     45  1:02:05");
    EXPECT_EQ(who_row({1, "Anna", "main menu", 60, 59}), "   1  Anna                            main menu             60  0:59");
    EXPECT_EQ(who_heading().find("Where"), line.find("building"));
    EXPECT_EQ(who_heading().find("Caller"), line.find("A Caller"));
}

TEST(ConsoleProtocol, WhereTheConsolesLive) {
    EXPECT_EQ(runtime_dir("/srv/bbs/run/", "/run/user/1000", 1000), "/srv/bbs/run");
    EXPECT_EQ(runtime_dir("", "/run/user/1000", 1000), "/run/user/1000/tavlen");
    EXPECT_EQ(runtime_dir("", "/run/user/1000//", 1000), "/run/user/1000/tavlen");
    EXPECT_EQ(runtime_dir("", nullptr, 1000), "/tmp/tavlen-1000");
    EXPECT_EQ(runtime_dir("", "", 0), "/tmp/tavlen-0");
    EXPECT_EQ(runtime_dir("", "relative/dir", 5), "/tmp/tavlen-5");  // not a usable XDG_RUNTIME_DIR
    EXPECT_EQ(socket_path("/d", "0123456789ab", 7), "/d/node7.0123456789ab");
    EXPECT_EQ(lock_path("/d", "0123456789ab", 7), "/d/node7.0123456789ab.lock");
    EXPECT_TRUE(fits_socket_address(std::string(107, 'p')));
    EXPECT_FALSE(fits_socket_address(std::string(108, 'p')));
    EXPECT_FALSE(fits_socket_address(""));
    const struct {
        const char* name;
        int node;
    } entries[] = {{"node1.t", 1},       {"node65535.t", 65535}, {"node65536.t", 0}, {"node0.t", 0},
                   {"node01.t", 0},      {"node1.t.lock", 0},    {"node.t", 0},      {"nodex.t", 0},
                   {"Node1.t", 0},       {".", 0},               {"node1", 0},       {"node1.u", 0},
                   {"node1t", 0},        {"node1.xt", 0},        {"node.1.t", 0}};
    for (const auto& e : entries) EXPECT_EQ(node_of_entry(e.name, "t"), e.node) << e.name;
}

// Two installations of one user, each with a node 1, get consoles of their
// own; one installation always gets the same name.
TEST(ConsoleProtocol, EachInstallationHasItsOwnConsoleNames) {
    const std::string a = installation_tag("/srv/bbs-one/doors/tavlen");
    const std::string b = installation_tag("/srv/bbs-two/doors/tavlen");
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, installation_tag("/srv/bbs-one/doors/tavlen"));
    EXPECT_NE(socket_path("/run/user/0/tavlen", a, 1), socket_path("/run/user/0/tavlen", b, 1));
    // Each installation's --who sees its own nodes only.
    const std::string name_a = "node1." + a;
    EXPECT_EQ(node_of_entry(name_a, a), 1);
    EXPECT_EQ(node_of_entry(name_a, b), 0);
}

}  // namespace
}  // namespace dk::platform::console
