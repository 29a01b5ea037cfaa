// Display files: which variant is shown, the page pauses, the caller's
// pause and stop keys, RIPscrip screens, and the bytes as they are.
#include <gtest/gtest.h>

#include <filesystem>

#include <random>
#include <string>
#include <vector>

#include "kit/files/dos_file.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::poll_state;
using dk::control;

// Gives each test a started kit, a fake line that records what was sent and takes typed keys, and
// a temporary directory. The tests pass relative names to show_file, so files written to dir are
// found through the current directory.
class ShowFileTest : public dk::testing::KitTest {
protected:
    ShowFileTest() : cd(dir.path()) {
        start_quiet_kit();
        // Five characters, which the tests rely on: the prompt is found by this text and erased by
        // five times \b space \b, 15 bytes.
        dk::set_text(control.more_prompt, "MORE?");
        control.more_continue_key = '\n';
    }

    // "line 01\r\n" ... up to count.
    static std::string numbered_lines(int count, const char* prefix = "line") {
        std::string text;
        char line[32];
        for (int i = 1; i <= count; ++i) {
            std::snprintf(line, sizeof line, "%s %02d\r\n", prefix, i);
            text += line;
        }
        return text;
    }
    static int count_of(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    std::string& sent() { return fake.line.sent; }
    dk::screen::LocalScreen& screen() { return dk::screen::local_screen(); }

    // Declared before cd, because members are built in this order and cd takes its path; cd is
    // also destroyed first, while dir still exists.
    dk::testing::TempDir dir;
    dk::testing::ChangeDir cd;
};

TEST_F(ShowFileTest, PicksTheVariantTheTerminalCanShow) {
    struct Case {
        const char* name;
        std::uint8_t rip, avatar, ansi;
        std::vector<const char*> files;
        const char* shown;  // nullptr: none found
    };
    // The search goes down from the best form the terminal can show towards plain text, not up to
    // one it cannot show. So an ANSI terminal takes the ASC file, while a plain terminal with just
    // an ANS file finds nothing.
    const std::vector<Case> cases = {
        {"ansi", 0, 0, 1, {"AVT", "ANS", "ASC"}, "ANS"},
        {"avatar", 0, 1, 1, {"AVT", "ANS", "ASC"}, "AVT"},
        {"avatar without its file", 0, 1, 1, {"ANS", "ASC"}, "ANS"},
        {"plain", 0, 0, 0, {"AVT", "ANS", "ASC"}, "ASC"},
        {"plain with only ANSI", 0, 0, 0, {"ANS"}, nullptr},
        {"ansi with only plain", 0, 0, 1, {"ASC"}, "ASC"},
        {"rip not for others", 0, 0, 1, {"RIP"}, nullptr},
    };
    for (const auto& c : cases) {
        dk::testing::TempDir variants;
        dk::testing::ChangeDir into(variants.path());
        for (const char* ext : c.files) variants.write(std::string("MAIN.") + ext, std::string(ext) + "\r\n");
        control.rip_mode = c.rip;
        control.avatar_mode = c.avatar;
        control.ansi_mode = c.ansi;
        control.error_code = 0;
        sent().clear();
        bool shown = dk::show_file("MAIN");
        EXPECT_EQ(shown, c.shown != nullptr) << c.name;
        if (c.shown) {
            EXPECT_EQ(sent(), std::string(c.shown) + "\r\n") << c.name;
        } else {
            EXPECT_EQ(sent(), "") << c.name;
            EXPECT_EQ(control.error_code, dk::error_file_not_found) << c.name;
        }
    }
}

// The variants are found as DOS finds them: in any case, in a directory the
// name gives (in any case too), the name as written first among twins.
TEST_F(ShowFileTest, VariantsAreFoundInAnyCaseAndInTheirDirectory) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* shown;  // nullptr: none found
    };
    const std::vector<Case> cases = {
        {"MAIN", {"main.ans", "MAIN.ASC"}, "main.ans"},
        {"MAIN", {"Main.Asc"}, "Main.Asc"},
        {"MAIN", {"main.ans", "MAIN.ANS"}, "MAIN.ANS"},
        {"main", {"MAIN.ANS", "Main.ans"}, "MAIN.ANS"},
        {"DISPLAY\\MAIN", {"Display/main.ans"}, "Display/main.ans"},
        {"display/Main", {"Display/MAIN.ASC"}, "Display/MAIN.ASC"},
        {"DISPLAY\\MAIN", {"main.ans"}, nullptr},
        {"MAIN", {"MAIN.ANS/inside", "main.asc"}, "main.asc"},
    };
    control.ansi_mode = 1;
    for (const auto& c : cases) {
        dk::testing::TempDir variants;
        dk::testing::ChangeDir into(variants.path());
        for (const char* file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(variants.file(file)).parent_path());
            variants.write(file, std::string(file) + "\r\n");
        }
        control.error_code = 0;
        sent().clear();
        EXPECT_EQ(dk::show_file(c.name), c.shown != nullptr) << c.name << " " << c.files[0];
        EXPECT_EQ(sent(), c.shown != nullptr ? std::string(c.shown) + "\r\n" : "") << c.name << " " << c.files[0];
    }
}

TEST_F(ShowFileTest, BadNamesAndMissingFiles) {
    EXPECT_FALSE(dk::show_file(nullptr));
    EXPECT_EQ(control.error_code, dk::error_bad_argument);
    control.error_code = 0;
    EXPECT_FALSE(dk::show_file(""));
    EXPECT_EQ(control.error_code, dk::error_bad_argument);

    struct Case {
        std::string name;
        std::uint8_t error;
    };
    // The limit is 255 characters with the extension. A name without one needs room for the four
    // of .ASC: 251 + 4 = 255 is looked for and not found, 252 + 4 = 256 is refused as a bad
    // argument.
    const std::vector<Case> cases = {
        {"NOSUCH", dk::error_file_not_found},
        {"NOSUCH.TXT", dk::error_file_not_found},
        {std::string(251, 'b'), dk::error_file_not_found},  // fits with ".ASC"
        {std::string(252, 'b'), dk::error_bad_argument},
        {std::string(251, 'c') + ".TXT", dk::error_file_not_found},  // 255 with the dot
        {std::string(252, 'c') + ".TXT", dk::error_bad_argument},
    };
    for (const auto& c : cases) {
        control.error_code = 0;
        EXPECT_FALSE(dk::show_file(c.name.c_str())) << c.name.size();
        EXPECT_EQ(control.error_code, c.error) << c.name.size();
    }
    EXPECT_EQ(sent(), "");
}

TEST_F(ShowFileTest, AFullNameIsShownExactlyWhateverTheTerminal) {
    control.rip_mode = control.avatar_mode = control.ansi_mode = 1;
    dir.write("3.TXT", "the list\r\n");
    dir.write("3.TXT.ANS", "not this\r\n");
    EXPECT_TRUE(dk::show_file("3.TXT"));
    EXPECT_EQ(sent(), "the list\r\n");
}

TEST_F(ShowFileTest, BytesReachTheCallerUnchanged) {
    std::string junk;
    for (int b = 0; b < 256; ++b) junk += static_cast<char>(b);
    junk += "\n";
    junk += std::string(300, 'L') + "\r\n";  // longer than one read
    junk += "cr only\rno line end at the end \x1a after ctrl-z";
    dir.write("JUNK.BIN", junk);
    // No pauses, or the prompt would be mixed into the bytes compared. The NUL and Ctrl-Z in junk
    // must not end a line or the file, and the last piece has to be sent without a line end.
    control.page_pausing = 0;
    EXPECT_TRUE(dk::show_file("JUNK.BIN"));
    EXPECT_EQ(sent(), junk);
}

// A file many times the read buffer, of lines of every length (longer
// than a read too) and every byte: the caller gets it as it is, and the
// pauses fall where lines as gets reads them put them.
TEST_F(ShowFileTest, LargeFilesReachTheCallerUnchangedAndPauseByTheLine) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < 300 * 1024) {
        const std::size_t length = rng() % 4 == 0 ? rng() % 600 : rng() % 90;
        for (std::size_t k = 0; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(rng() % 5 == 0 ? rng() % 256 : 'a' + rng() % 26);
            // No M, so that MORE? can only come from the prompt, and no \n, so that line feeds
            // stand just at the ends added below.
            text += static_cast<char>(c == 'M' || c == '\n' ? 'x' : c);
        }
        text += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    dir.write("BIG.TXT", text);
    int lines_read = 0;
    int pauses = 0;
    {
        dk::DosFile in;
        ASSERT_TRUE(in.open(dir.file("BIG.TXT"), "rb"));
        char buf[256];
        std::size_t n = 0;
        // Counts like the display: start at 2, pause when a line brings the count to
        // screen_length, start again at 2. A line longer than the buffer comes in several pieces,
        // and a piece without a line end at its end is not counted.
        int counter = 2;
        while (in.gets(buf, sizeof buf, &n)) {
            ++lines_read;
            if (buf[n - 1] != '\n' && buf[n - 1] != '\r') continue;
            if (++counter >= control.screen_length) {
                ++pauses;
                counter = 2;
            }
        }
    }
    ASSERT_GT(lines_read, 3000);
    control.page_pausing = 0;
    EXPECT_TRUE(dk::show_file("BIG.TXT"));
    EXPECT_TRUE(sent() == text);

    sent().clear();
    control.page_pausing = 1;
    // One Enter for each pause counted above; with too few the display would be left waiting at a
    // prompt.
    fake.line.type(std::string(static_cast<std::size_t>(pauses), '\r'));
    EXPECT_TRUE(dk::show_file("BIG.TXT"));
    EXPECT_EQ(count_of(sent(), "MORE?"), pauses);
}

TEST_F(ShowFileTest, LocalCallerSeesItThroughTheEmulator) {
    // Baud 0 means a local caller: nothing goes to the line and the screen is the result. 1;31 is
    // bright red, 0x08 + 0x04 = 0x0C, and 0m goes back to 0x07.
    control.baud = 0;
    control.ansi_mode = 1;
    dir.write("MAIN.ANS", "\x1b[1;31mRed\x1b[0m plain\r\n\x1b[5;10HAt five");
    EXPECT_TRUE(dk::show_file("MAIN"));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(screen().row_text(1).substr(0, 9), "Red plain");
    EXPECT_EQ(screen().cell(1, 1).attr, 0x0C);
    EXPECT_EQ(screen().cell(1, 5).attr, 0x07);
    EXPECT_EQ(screen().row_text(5).substr(9, 7), "At five");
}

TEST_F(ShowFileTest, ThePageFallsBeforeThe21stLine) {
    dir.write("LIST.TXT", numbered_lines(45));
    fake.line.type("\r\n");  // continue at both pauses
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    const std::string& out = sent();
    ASSERT_EQ(count_of(out, "MORE?"), 2);
    auto first = out.find("MORE?");
    EXPECT_EQ(out.substr(first - 9, 9), "line 20\r\n");
    EXPECT_EQ(out.substr(first + 5, 15 + 9), std::string("\b \b\b \b\b \b\b \b\b \b") + "line 21\r\n");
    auto second = out.find("MORE?", first + 1);
    EXPECT_EQ(out.substr(second - 9, 9), "line 41\r\n");
    EXPECT_EQ(count_of(out, "line "), 45);
}

// The caller's window resized while a page goes out (a telnet client's
// report in the middle of it, where the drop file gives no length): that
// page keeps its length, the next has the window's.
TEST_F(ShowFileTest, AWindowResizedMidPageSetsTheNextPage) {
    control.baud = 38400;
    control.drop_file_kind = dk::kind_none;
    dir.write("LIST.TXT", numbered_lines(45));
    fake.line.resize_at_send = 5;  // while line 05 goes out
    fake.line.resize_rows = 11;    // a screen length of 10: 8 lines a page after the first
    fake.line.type("\r\n\r\n\r\n\r\n");
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    const std::string& out = sent();
    const auto first = out.find("MORE?");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.substr(first - 9, 9), "line 20\r\n");
    const auto second = out.find("MORE?", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(out.substr(second - 9, 9), "line 28\r\n");
    EXPECT_EQ(control.screen_length, 10);
}

TEST_F(ShowFileTest, PromptKeys) {
    struct Case {
        const char* typed;
        bool all_lines;   // the display went on to the end
        int prompts;
    };
    const Case cases[] = {
        {"\r\r", true, 2},
        {"\n\n", true, 2},
        {"xy?\r\r", true, 2},  // other keys are ignored
        {"N", true, 1},        // no more pauses in this display
        {"n", true, 1},
        {"S", false, 1},
        {"s", false, 1},
        {"\x03", false, 1},
        {"\x0b", false, 1},
        {"\x18", false, 1},
    };
    dir.write("LIST.TXT", numbered_lines(45));
    for (const auto& c : cases) {
        dk::flush_keys();
        sent().clear();
        fake.line.discards = 0;
        // Typed once the prompt waits: a stop key typed earlier would end
        // the display before the first pause.
        bool typed = false;
        fake.clock.on_wait = [&] {
            if (!typed) fake.line.type(c.typed);
            typed = true;
        };
        EXPECT_TRUE(dk::show_file("LIST.TXT")) << c.typed;
        EXPECT_EQ(count_of(sent(), "MORE?"), c.prompts) << c.typed;
        EXPECT_EQ(count_of(sent(), "line 45"), c.all_lines ? 1 : 0) << c.typed;
        if (!c.all_lines) {
            EXPECT_EQ(count_of(sent(), "line 21"), 0) << c.typed;
            EXPECT_GE(fake.line.discards, 1) << c.typed;
        }
    }
}

TEST_F(ShowFileTest, PagePausingOffOrShortLinesNeverPause) {
    dir.write("LIST.TXT", numbered_lines(45));
    control.page_pausing = 0;
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    EXPECT_EQ(count_of(sent(), "MORE?"), 0);

    // Text without line ends is not counted.
    control.page_pausing = 1;
    sent().clear();
    // Thirty full reads of 255 bytes, more than a page if pieces were counted as lines.
    dir.write("LONG.TXT", std::string(255 * 30, 'w'));
    EXPECT_TRUE(dk::show_file("LONG.TXT"));
    EXPECT_EQ(sent(), std::string(255 * 30, 'w'));
}

// Without pauses the lines go in blocks while the line takes them, each
// twice the last up to 60 KB; a line that makes the door wait gets them one
// at a time until it has taken a first block's worth without a wait, then
// blocks again.
TEST_F(ShowFileTest, NonstopLinesGoInBlocksWhileTheLineKeepsUp) {
    const std::string text = numbered_lines(6000, "line of a list");
    dir.write("LIST.TXT", text);
    control.page_pausing = 0;
    // Counts blocks of 16, 32 and then 60 KB, the last one partly filled. The text is 124902
    // bytes: 16384 + 32768 + 61440 leaves 14310, so four blocks.
    auto blocks_for = [](std::size_t bytes) {
        int n = 0;
        for (std::size_t size = 16 * 1024; bytes > 0; size = std::min<std::size_t>(2 * size, 60 * 1024), ++n)
            bytes -= std::min(bytes, size);
        return n;
    };
    const int blocks = blocks_for(text.size());
    // The longest line is 21 bytes, so 16384 / 21 + 1 = 781 lines make up a first block.
    const int lines_in_a_block = 16 * 1024 / 21 + 1;
    // The block that waited, 781 single lines, then blocks from 16 KB up again: 1 + 781 + 3 = 785.
    // Two 16 KB shares are taken off the size first, one for that block and one for the single
    // lines, which leaves 92134 bytes or three blocks.
    const int after_the_wait = 1 + lines_in_a_block + blocks_for(text.size() - 2 * 16 * 1024);
    struct Case {
        const char* name;
        bool waits_once;
        bool slow;              // every send waits
        int fewest, most;       // sends
    };
    const Case cases[] = {
        {"a line that keeps up", false, false, blocks, blocks + 1},
        {"a line that made the door wait once", true, false, after_the_wait - 8, after_the_wait + 8},
        {"a slow line", false, true, 5000, 6000},
    };
    for (const Case& c : cases) {
        fake.line.sent.clear();
        fake.line.sends = 0;
        fake.line.slow = c.slow;
        fake.line.full = c.waits_once;
        // The first wait lets the line take output again, so full causes a single wait; for the
        // other cases this changes nothing.
        fake.clock.on_wait = [&] { fake.line.full = false; };
        EXPECT_TRUE(dk::show_file("LIST.TXT"));
        EXPECT_TRUE(sent() == text) << c.name;
        EXPECT_GE(fake.line.sends, c.fewest) << c.name;
        EXPECT_LE(fake.line.sends, c.most) << c.name;
    }
}

TEST_F(ShowFileTest, StopKeyDuringTheDisplayEndsItAndStaysQueued) {
    dir.write("LIST.TXT", numbered_lines(10));
    fake.line.type("S");
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    EXPECT_EQ(count_of(sent(), "line "), 0);
    EXPECT_GE(fake.line.discards, 1);
    // The display looks at the key without taking it, so the program that called show_file can
    // still read it and act on it.
    EXPECT_EQ(dk::wait_key(false), 'S');
}

TEST_F(ShowFileTest, PauseKeyHoldsTheDisplayUntilTheNextKey) {
    dir.write("LIST.TXT", numbered_lines(10));
    fake.line.type("Pqq");  // the P and what came with it are discarded
    // Stays -1 until the first wait. That wait notes how many lines had gone and types the key
    // that ends the pause; later waits do nothing.
    int waits_with_lines = -1;
    fake.clock.on_wait = [&] {
        if (waits_with_lines < 0) {
            waits_with_lines = count_of(sent(), "line ");
            fake.line.type("g");
        }
    };
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    EXPECT_EQ(waits_with_lines, 0);  // paused before the first line
    EXPECT_EQ(count_of(sent(), "line "), 10);
    // 0 means no key is left: the qq went with the P, and the g that ended the pause was used up
    // too.
    EXPECT_EQ(dk::wait_key(false), 0);
}

TEST_F(ShowFileTest, RequestsFromBeforeTheDisplayAreCleared) {
    dir.write("LIST.TXT", numbered_lines(3));
    // A stop request left from before; if the display did not clear it at the start, it would end
    // without showing the three lines.
    poll_state.display_request = dk::DisplayRequest::stop;
    EXPECT_TRUE(dk::show_file("LIST.TXT"));
    EXPECT_EQ(count_of(sent(), "line "), 3);
}

TEST_F(ShowFileTest, RipWithCompanionShowsTheCompanionLocally) {
    control.rip_mode = control.ansi_mode = 1;
    control.screen_length = 3;  // no pauses for a RIP screen all the same
    const std::string rip = numbered_lines(6, "!|rip");
    dir.write("MAIN.RIP", rip);
    dir.write("MAIN.ANS", "ans one\r\nans two\r\n");
    dir.write("MAIN.ASC", "not this\r\n");
    // The caller gets the RIP file and the local screen the companion, picked in the usual order,
    // so ANS wins over ASC. Row 3 stays blank: neither the RIP codes nor the ASC file reach the
    // screen.
    EXPECT_TRUE(dk::show_file("MAIN"));
    EXPECT_EQ(sent(), rip);
    EXPECT_EQ(screen().row_text(1).substr(0, 7), "ans one");
    EXPECT_EQ(screen().row_text(2).substr(0, 7), "ans two");
    EXPECT_EQ(screen().row_text(3).substr(0, 7), "       ");

    // A longer companion is shown to its end.
    screen().reset();
    sent().clear();
    dir.write("MAIN.ANS", numbered_lines(8, "ans"));
    EXPECT_TRUE(dk::show_file("MAIN"));
    EXPECT_EQ(sent(), rip);
    EXPECT_EQ(screen().row_text(8).substr(0, 6), "ans 08");
}

TEST_F(ShowFileTest, RipAloneShowsTheWindowUntilTheOutputHasLeft) {
    control.rip_mode = 1;
    dir.write("main.rip", "!|1\r\n!|2\r\n!|3\r\n");
    screen().write("under the window");
    screen().go_to(12, 40);
    // Keeps output pending after a send, so the display has to wait and on_wait gets to see the
    // window.
    fake.line.pending_per_send = 10;
    std::vector<std::string> rows;
    bool hidden = false;
    fake.clock.on_wait = [&] {
        if (rows.empty()) {
            // Copied during the first wait, since the window is gone when show_file returns.
            // rows[0] is row 10 and rows[2] is row 12.
            for (int r = 10; r <= 14; ++r) rows.emplace_back(screen().row_text(r));
            hidden = !screen().cursor_visible();
        }
    };
    EXPECT_TRUE(dk::show_file("main"));
    EXPECT_EQ(sent(), "!|1\r\n!|2\r\n!|3\r\n");
    EXPECT_FALSE(fake.line.output_pending());
    ASSERT_EQ(rows.size(), 5u);  // it waited with the window up
    EXPECT_TRUE(hidden);
    // 23 columns wide, centred on column 40: columns 29 to 51.
    EXPECT_NE(rows[0].find("\xb4 Sending RIP File \xc3"), std::string::npos);
    // Strings count from 0 and columns from 1: the window's columns 29 to 51 are indexes 28 to 50,
    // so 27 and 51 must be blank. The 8 characters of the name take 36 to 43.
    EXPECT_EQ(rows[2].substr(36, 8), "MAIN.RIP");
    EXPECT_EQ(rows[2][27], ' ');
    EXPECT_NE(rows[2][28], ' ');
    EXPECT_NE(rows[2][50], ' ');
    EXPECT_EQ(rows[2][51], ' ');
    // Afterwards the screen and the cursor are as they were.
    EXPECT_EQ(screen().row_text(12).substr(36, 8), "        ");
    EXPECT_EQ(screen().row_text(1).substr(0, 16), "under the window");
    EXPECT_TRUE(screen().cursor_visible());
    EXPECT_EQ(screen().cursor_row(), 12);
    EXPECT_EQ(screen().cursor_col(), 40);
}

TEST_F(ShowFileTest, ALongRipNameIsShownByItsEnd) {
    std::string name = std::string(60, 'a') + std::string(30, 'z') + ".RIP";  // 94 characters
    dir.write(name, "!|x\r\n");
    fake.line.pending_per_send = 10;
    std::string row;
    std::uint8_t corner = 0;
    fake.clock.on_wait = [&] {
        if (row.empty()) {
            row = std::string(screen().row_text(12));
            corner = screen().cell(10, 1).attr;
        }
    };
    EXPECT_TRUE(dk::show_file(name.c_str()));  // a full name holding ".RIP"
    EXPECT_EQ(sent(), "!|x\r\n");
    ASSERT_FALSE(row.empty());
    // The name has 94 characters and the window room for 76: three dots and the last 73, which are
    // 39 a, 30 z and .RIP.
    EXPECT_EQ(row.substr(2, 76), "..." + name.substr(name.size() - 73));
    EXPECT_EQ(corner, 0x19);  // 79 columns wide from column 1
    EXPECT_EQ(row[79], ' ');
}

TEST_F(ShowFileTest, PagePauseWithTheFlagOffDoesNothing) {
    std::uint8_t pausing = 0;
    // The flag belongs to the caller: at 0 there is no prompt, and N at the prompt sets it to 0,
    // as the next test shows.
    EXPECT_FALSE(dk::page_pause(&pausing));
    EXPECT_EQ(sent(), "");
}

TEST_F(ShowFileTest, PagePausePromptsInItsColourAndErasesItself) {
    control.ansi_mode = 1;
    control.page_prompt_colour = 0x0E;
    dk::set_attribute(0x07);
    sent().clear();
    fake.line.type("n");
    std::uint8_t pausing = 1;
    EXPECT_FALSE(dk::page_pause(&pausing));
    EXPECT_EQ(pausing, 0);
    // 0x0E is bright (1) yellow (33). The prompt goes out in it, then 0x07 is restored as 0;37;40
    // before the five characters are erased, so the blanks are written in the old colour.
    EXPECT_EQ(sent(), "\x1b[1;33mMORE?\x1b[0;37;40m\b \b\b \b\b \b\b \b\b \b");
    EXPECT_EQ(screen().attribute(), 0x07);
}

}  // namespace
