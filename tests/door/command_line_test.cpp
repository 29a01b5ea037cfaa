#include "door/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlen {
namespace {

using dk::CallerCharset;

struct Parsed {
    bool ok;
    CommandLine line;
    std::string error;
};

// The list is taken by value, so adding the program name in front leaves the table's row as it was
// for the failure message.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tavlen");
    Parsed p;
    p.ok = read_command_line(static_cast<int>(args.size()), args.data(), p.line, p.error);
    return p;
}

TEST(CommandLine, ConfigurationFileAndOptions) {
    // A repeated option takes its last value, so "--telnet --no-telnet" ends as false, but among
    // plain arguments the first one wins. A value may follow its option or be joined to it with
    // "=", and the charset names match in either case, with UTF8 accepted beside utf-8. A lone "-"
    // counts as a plain argument.
    const struct {
        std::vector<const char*> args;
        const char* config;
        std::optional<bool> telnet;
        std::optional<CallerCharset> charset;
    } cases[] = {
        {{}, "TAVLEN.CFG", std::nullopt, std::nullopt},
        {{"NODE3.CFG"}, "NODE3.CFG", std::nullopt, std::nullopt},
        {{"--telnet"}, "TAVLEN.CFG", true, std::nullopt},
        {{"--charset", "utf-8", "/bbs/T.CFG"}, "/bbs/T.CFG", std::nullopt, CallerCharset::utf8},
        {{"/bbs/T.CFG", "--charset=UTF8", "--telnet"}, "/bbs/T.CFG", true, CallerCharset::utf8},
        {{"--charset", "cp437", "--charset", "utf-8"}, "TAVLEN.CFG", std::nullopt, CallerCharset::utf8},
        {{"--charset=CP437"}, "TAVLEN.CFG", std::nullopt, CallerCharset::cp437},
        {{"--telnet", "--no-telnet"}, "TAVLEN.CFG", false, std::nullopt},
        // Later plain arguments are left alone; after "--" everything is one.
        {{"A.CFG", "B.CFG"}, "A.CFG", std::nullopt, std::nullopt},
        {{"--", "--telnet"}, "--telnet", std::nullopt, std::nullopt},
        {{"-"}, "-", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        // Stops at the first refused row, since the fields checked below say nothing once parsing
        // has failed.
        ASSERT_TRUE(p.ok) << what << ": " << p.error;
        EXPECT_EQ(p.line.config_path, c.config) << what;
        EXPECT_EQ(p.line.line.telnet, c.telnet) << what;
        EXPECT_EQ(p.line.line.charset, c.charset) << what;
    }
}

// The BBS's placeholders: the node, the drop file (or its directory) and
// the caller's descriptor, in the short and the long forms.
TEST(CommandLine, NodeDropFileAndHandle) {
    const struct {
        std::vector<const char*> args;
        std::optional<std::uint16_t> node;
        const char* drop_file;
        std::optional<int> handle;
    } cases[] = {
        {{}, std::nullopt, "", std::nullopt},
        {{"/bbs/T.CFG", "-N", "3", "-D", "/bbs/node3", "-H", "7"}, 3, "/bbs/node3", 7},
        {{"--node=65535", "--dropfile=/tmp/door32.sys", "--handle=0"}, 65535, "/tmp/door32.sys", 0},
        {{"--node", "1", "--handle", "-1"}, 1, "", -1},
        {{"-H", "2147483647"}, std::nullopt, "", 2147483647},
        {{"-D", "C:\\BBS\\NODE1\\"}, std::nullopt, "C:\\BBS\\NODE1\\", std::nullopt},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        ASSERT_TRUE(p.ok) << what << ": " << p.error;
        EXPECT_EQ(p.line.call.node, c.node) << what;
        EXPECT_EQ(p.line.call.drop_file, c.drop_file) << what;
        EXPECT_EQ(p.line.call.handle, c.handle) << what;
        EXPECT_EQ(p.line.mode, CommandLine::Mode::door) << what;
    }
    EXPECT_EQ(parse({"-h"}).line.mode, CommandLine::Mode::help);
    EXPECT_EQ(parse({"T.CFG", "--help"}).line.mode, CommandLine::Mode::help);
    EXPECT_EQ(parse({"--version"}).line.mode, CommandLine::Mode::version);
}

// The sysop's console: the node to attach to, or the list of nodes, with
// the configuration file that names their directory.
TEST(CommandLine, ConsoleModes) {
    // The plain argument still names the configuration file after --attach has taken its own
    // value, so "3" is not mistaken for it.
    Parsed p = parse({"--attach", "3", "/bbs/T.CFG"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.mode, CommandLine::Mode::attach);
    EXPECT_EQ(p.line.attach_node, 3);
    EXPECT_EQ(p.line.config_path, "/bbs/T.CFG");
    p = parse({"--who"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.mode, CommandLine::Mode::who);
    EXPECT_EQ(p.line.config_path, "TAVLEN.CFG");
    EXPECT_EQ(parse({"--attach=65535"}).line.attach_node, 65535);
    EXPECT_EQ(parse({}).line.mode, CommandLine::Mode::door);
}

TEST(CommandLine, BadOptionsAreRefusedWithAReason) {
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--telnt"}, "unknown option --telnt"},
        {{"-t"}, "unknown option -t"},
        {{"--charset"}, "--charset needs cp437|utf-8"},
        {{"--charset", "latin1"}, "--charset takes cp437|utf-8, not latin1"},
        {{"--charset="}, "--charset takes cp437|utf-8, not "},
        {{"--telnet=yes"}, "--telnet takes no value"},
        {{"--attach"}, "--attach needs NODE"},
        {{"--attach", "0"}, "--attach takes NODE, not 0"},
        {{"--attach", "65536"}, "--attach takes NODE, not 65536"},
        {{"--attach", "3x"}, "--attach takes NODE, not 3x"},
        {{"-N", "0"}, "-N takes NODE, not 0"},
        {{"--node=-3"}, "--node takes NODE, not -3"},
        {{"-N"}, "-N needs NODE"},
        {{"-N=3"}, "unknown option -N=3"},
        {{"-D", ""}, "-D takes DROPFILE, not "},
        {{"-H", "-2"}, "-H takes HANDLE, not -2"},
        {{"-H", "2147483648"}, "-H takes HANDLE, not 2147483648"},
        {{"--handle", "socket"}, "--handle takes HANDLE, not socket"},
        {{"-h=1"}, "unknown option -h=1"},
        {{"--help=1"}, "--help takes no value"},
        {{"--version=1"}, "--version takes no value"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.error, c.error);
    }
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("usage: tavlen [CONFIG] [-N|--node NODE] [-D|--dropfile DROPFILE] [-H|--handle HANDLE] "
                          "[--telnet] [--no-telnet] [--charset cp437|utf-8] [--attach NODE] [--who] [-h|--help] "
                          "[--version]\n",
                          0),
              0u)
        << usage;
    EXPECT_NE(usage.find("  -H, --handle HANDLE           the caller's connection"), std::string::npos) << usage;
}

}  // namespace
}  // namespace tavlen
