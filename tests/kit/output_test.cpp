// The output layer as the caller's terminal and the sysop's screen see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/screen/emulator.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::output_state;
using dk::poll_state;
using dk::control;

// A started kit for a remote ANSI caller, with the watches far away so
// that nothing but the operation under test happens.
class OutputTest : public dk::testing::KitTest {
protected:
    // AVATAR takes precedence over ANSI, so tests that want AVATAR just set avatar_mode on top of
    // this; tests that want a plain terminal must clear ansi_mode.
    OutputTest() {
        start_quiet_kit();
        control.ansi_mode = 1;
    }
    dk::screen::LocalScreen& screen() { return dk::screen::local_screen(); }
    // The record grows with every send, and this is a reference to it, so a test clears it before
    // a step whose bytes it wants to see alone.
    std::string& sent() { return fake.line.sent; }
};

const std::string esc = "\x1b";

// --- attributes --------------------------------------------------------

TEST_F(OutputTest, AnsiTransitionsSendOnlyWhatDiffers) {
    // The steps form one chain: each starts from the attribute the step before left, so moving or
    // removing one changes what the next must send.
    struct Step {
        std::int16_t attribute;
        std::string bytes;
    };
    // An attribute holds the foreground in bits 0-2, bright in bit 3, the background in bits 4-6
    // and flashing in bit 7. ANSI numbers its colours with red and blue swapped, so red, 4 here,
    // is sent as 31, and the blue background of 0x17 as 44. From 0x0F to 0x0E only the foreground
    // differs, which leaves just 33. Bright and flashing can only be turned off through a reset,
    // after which both colours have to be named again.
    const std::vector<Step> steps = {
        {0x0C, esc + "[0;1;31;40m"},  // from unset: full sequence with reset
        {0x0F, esc + "[37m"},
        {0x0E, esc + "[33m"},
        {0x0E, ""},                   // the same again sends nothing
        {0x07, esc + "[0;37;40m"},    // bright off needs the reset
        {0x8C, esc + "[5;1;31m"},
        {0x0C, esc + "[0;1;31;40m"},  // flashing off needs the reset
        {0x07, esc + "[0;37;40m"},
        {0x17, esc + "[44m"},
        {0xF9, esc + "[5;1;34;47m"},
        {0x79, esc + "[0;1;34;47m"},  // flashing off, bright stays
        {-1, ""},                     // none: nothing, current kept
    };
    for (const auto& step : steps) {
        sent().clear();
        dk::set_attribute(step.attribute);
        EXPECT_EQ(sent(), step.bytes) << "to 0x" << std::hex << step.attribute;
        // -1 stands for no attribute and would never be the current one after a change, so that
        // step is checked after the loop instead.
        if (step.attribute >= 0) {
            EXPECT_EQ(output_state.current_attribute, step.attribute);
            EXPECT_EQ(screen().attribute(), step.attribute);
        }
    }
    // Still the value of the last real step, which shows that -1 did not overwrite it.
    EXPECT_EQ(output_state.current_attribute, 0x79);
    EXPECT_EQ(control.error_code, 0);
}

// The record is not cleared between the calls, so each expected string holds everything sent so
// far. The second 0x1F adds nothing, because an unchanged attribute is skipped in AVATAR too.
TEST_F(OutputTest, AvatarSendsTheAttributeCommand) {
    control.avatar_mode = 1;
    dk::set_attribute(0x1F);
    EXPECT_EQ(sent(), std::string("\x16\x01\x1f"));
    dk::set_attribute(0x1F);
    EXPECT_EQ(sent(), std::string("\x16\x01\x1f"));
    dk::set_attribute(0x00);
    // The length is given because the last byte is zero; without it the string would end after
    // five bytes.
    EXPECT_EQ(sent(), std::string("\x16\x01\x1f\x16\x01\x00", 6));
    EXPECT_EQ(screen().attribute(), 0x00);
}

// What the caller's terminal makes of the colour changes: the bytes sent,
// replayed through the local emulator, give every attribute back, whichever
// attribute stood before it. The kit starts with no attribute sent, so the
// first ANSI change is whole; AVATAR's always are. AVATAR's attribute
// command carries no flashing (the emulator drops bit 7 of it, as AVATAR/0
// terminals do), so only the attributes without it are compared there.
TEST_F(OutputTest, EveryAttributeDrawsTheSameInAnsiAndAvatar) {
    for (int avatar = 0; avatar <= 1; ++avatar) {
        control.avatar_mode = static_cast<std::uint8_t>(avatar);
        // Both passes start with a fresh terminal, but the kit's current attribute carries over.
        // The ANSI pass ends on 0xFF, so the first AVATAR change, to 0x00, is a real difference
        // and is sent.
        dk::screen::LocalScreen terminal;
        dk::screen::Emulator emulator(terminal);
        // Clearing first means that the emulator is fed the new bytes alone. Since an ANSI change
        // may name only what differs, the result is right only if the emulator still holds the
        // attribute fed before it.
        auto change_to = [&](int attribute) {
            sent().clear();
            dk::set_attribute(static_cast<std::int16_t>(attribute));
            emulator.feed(sent());
        };
        for (int before : {0x00, 0x07, 0x8F, 0xFF, 0x5A}) {
            // Bit 7 is taken off the starting attributes as well: 0x8F becomes 0x0F and 0xFF
            // becomes 0x7F.
            if (avatar) before &= 0x7F;
            for (int a = 0; a <= (avatar ? 0x7F : 0xFF); ++a) {
                change_to(before);
                change_to(a);
                // An assertion that ends the test is used here because one wrong rule could
                // otherwise report hundreds of the 1920 pairs.
                ASSERT_EQ(terminal.attribute(), a)
                    << (avatar ? "AVATAR" : "ANSI") << " 0x" << std::hex << a << " after 0x" << before;
            }
        }
    }
}

// The local screen is given a known 0x07 first, so that a leaked 0x0C would show. The refused
// attribute is not recorded as current either, since the caller's terminal never received it.
TEST_F(OutputTest, PlainTerminalGetsNoColourAndLocalColourStays) {
    control.ansi_mode = 0;
    screen().set_attribute(0x07);
    dk::set_attribute(0x0C);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(control.error_code, dk::error_no_graphics);
    EXPECT_EQ(screen().attribute(), 0x07);
    EXPECT_EQ(output_state.current_attribute, -1);
}

TEST_F(OutputTest, LocalCallerSendsNothingToTheLine) {
    // A baud rate of 0 marks a caller at the local keyboard. Text and colour still go to the
    // screen; just the line is left out.
    control.baud = 0;
    dk::set_attribute(0x0C);
    dk::print_coded("hello");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(screen().row_text(1).substr(0, 5), "hello");
    EXPECT_EQ(screen().cell(1, 1).attr, 0x0C);
}

// --- colour words ------------------------------------------------------

TEST(ParseColour, Words) {
    // These tests run without the fixture, so the reset is what puts the default colour words in
    // place.
    dk::control.reset();
    struct Case {
        const char* text;
        std::uint8_t attribute;
    };
    // Parsing starts from 0x07 and each known word changes its own part, in any order and letter
    // case. "flashing bright magenta on green" adds up as 0x80 + 0x08 + 0x05 + 0x20 = 0xAD.
    // Unknown words change nothing, so "bright purple" is just bright on 0x07, or 0x0F. Of two
    // backgrounds the later one wins: "red on blue on green" is 0x24.
    const Case cases[] = {
        {"bright red", 0x0C},     {"red bright", 0x0C},   {"BRIGHT Red", 0x0C},
        {"bright white", 0x0F},   {"bright yellow", 0x0E}, {"red on blue", 0x14},
        {"BRIGHT", 0x0F},         {"FLASHING", 0x87},     {"", 0x07},
        {"bright purple", 0x0F},  {"brown", 0x06},        {"grey", 0x07},
        {"white", 0x07},          {"  \tcyan\t on  black ", 0x03},
        {"flashing bright magenta on green", 0xAD},
        {"black on white", 0x70}, {"red on blue on green", 0x24},
        // a word is compared by its first 39 characters only
        {"redxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0x07},
    };
    for (const auto& c : cases) {
        // No case is 99 characters long, so a parser that left the end unwritten would be caught.
        std::size_t end = 99;
        EXPECT_EQ(dk::parse_colour(c.text, 0, &end), c.attribute) << '"' << c.text << '"';
        EXPECT_EQ(end, std::string_view(c.text).size()) << c.text;
    }
}

TEST(ParseColour, StopsAtTheStopCharacterAndUsesTheProgramsWords) {
    dk::control.reset();
    std::size_t end = 0;
    EXPECT_EQ(dk::parse_colour("bright red`rest", '`', &end), 0x0C);
    // The end is the index of the stop character itself, not the one after it: "bright red" fills
    // 0 to 9. The caller has to step over the delimiter.
    EXPECT_EQ(end, 10u);
    EXPECT_EQ(dk::parse_colour("red`", 0, &end), 0x07);  // no stop: ` is part of the word
    EXPECT_EQ(end, 4u);

    // Entries 0 to 7 follow the colour numbers as far as this test uses them, with red at 4; entry
    // 10 is the word for bright. The new words replace the old ones, so "bright red" below names
    // nothing and yields the plain 0x07.
    dk::set_text(dk::control.colour_names[4], "ROT");
    dk::set_text(dk::control.colour_names[10], "HELL");
    EXPECT_EQ(dk::parse_colour("hell rot", 0), 0x0C);
    EXPECT_EQ(dk::parse_colour("bright red", 0), 0x07);
}

// --- formatted print ---------------------------------------------------

TEST_F(OutputTest, PrintCodedCarriesOutColourCodes) {
    // Starting from 0x07 makes the code's bytes a pure difference. From an unset attribute they
    // would be the full sequence with its reset.
    dk::set_attribute(0x07);
    sent().clear();
    dk::print_coded("`bright red`Abort Process [y/n]?");
    EXPECT_EQ(sent(), esc + "[1;31mAbort Process [y/n]?");
    // The text is 20 characters long and two blanks follow, so neither the code nor its delimiters
    // took up cells on the screen.
    EXPECT_EQ(screen().row_text(1).substr(0, 22), "Abort Process [y/n]?  ");
    EXPECT_EQ(screen().cell(1, 1).attr, 0x0C);
}

TEST_F(OutputTest, PrintCodedEdgeCases) {
    // The bytes follow from the starting 0x0C. In "`red``blue`" red is 0x04, which turns bright
    // off and so needs the reset, while blue then differs in the foreground alone and needs just
    // 34. A code that names the attribute already in force sends nothing.
    struct Case {
        const char* text;
        std::string bytes;
        std::int16_t attribute_after;
    };
    // Each case starts from a current attribute of 0x0C.
    const std::vector<Case> cases = {
        {"A``B", "A" + esc + "[0;37;40mB", 0x07},          // empty code: 0x07
        {"abc`", "abc", 0x0C},                              // lone delimiter dropped
        {"abc@", "abc", 0x0C},                              // lone raw code dropped
        {"abc`bright white", "abc" + esc + "[37m", 0x0F},   // unclosed: colour, nothing after
        {"x@\x1fy", "x" + esc + "[37;44my", 0x1F},
        {"`BRIGHT Red`same", "same", 0x0C},
        {"`bright purple`p", esc + "[37mp", 0x0F},
        {"`red``blue`", esc + "[0;31;40m" + esc + "[34m", 0x01},
        {"%d`green`%s", "42" + esc + "[0;32;40mok", 0x02},
    };
    for (const auto& c : cases) {
        dk::set_attribute(0x0C);
        sent().clear();
        // Texts with a percent sign serve as the format itself, the others as an argument to "%s".
        // Together they show that codes are looked for after formatting, wherever they came from.
        if (std::string_view(c.text).find('%') != std::string_view::npos)
            dk::print_coded(c.text, 42, "ok");
        else
            dk::print_coded("%s", c.text);
        EXPECT_EQ(sent(), c.bytes) << c.text;
        EXPECT_EQ(output_state.current_attribute, c.attribute_after) << c.text;
    }
}

// The bytes include zero, the raw code character and the colour delimiter. Zero must not end the
// text, and the other two must not start a code of their own when they stand in the attribute's
// place. Each round's attribute differs from the last, so the command is sent every time.
TEST_F(OutputTest, EveryByteAfterTheRawCodeIsAnAttribute) {
    control.avatar_mode = 1;
    for (int b = 0; b <= 0xFF; ++b) {
        sent().clear();
        dk::print_coded("@%cX", b);
        // The string is built by appending, so that the zero byte of the first round is kept in
        // it.
        std::string expected = "\x16\x01";
        expected += static_cast<char>(b);
        expected += 'X';
        EXPECT_EQ(sent(), expected) << "byte " << b;
        // The comparison with values up to 255 also shows that a high byte is not taken as a
        // negative number, which would clash with -1 for unset.
        EXPECT_EQ(output_state.current_attribute, b);
    }
}

TEST_F(OutputTest, CodesVanishOnAPlainTerminal) {
    control.ansi_mode = 0;
    screen().set_attribute(0x07);
    // The byte after the raw code character is swallowed along with it, although no colour can be
    // sent. The error is recorded, but the text around the codes still goes out.
    dk::print_coded("`bright red`Hi @\x1ethere");
    EXPECT_EQ(sent(), "Hi there");
    EXPECT_EQ(control.error_code, dk::error_no_graphics);
    EXPECT_EQ(screen().cell(1, 1).attr, 0x07);
}

TEST_F(OutputTest, CodesOffSendsTheTextAsItIs) {
    // Zero turns a code character off, so both kinds of code become ordinary text and no attribute
    // is ever set.
    control.colour_delimiter = 0;
    control.colour_char = 0;
    dk::print_coded("`red`@x");
    EXPECT_EQ(sent(), "`red`@x");
    EXPECT_EQ(output_state.current_attribute, -1);
}

TEST_F(OutputTest, TextLongerThanTheBufferIsCutAt511) {
    std::string long_text(600, 'a');
    // A running alphabet rather than one repeated letter shows that the first 511 bytes are kept,
    // and in order.
    for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
    dk::print_coded("%s", long_text.c_str());
    EXPECT_EQ(sent(), long_text.substr(0, 511));

    // A code beyond the cut is never reached.
    sent().clear();
    // The 511 letters use up all the room, so the delimiter would be the 512th byte.
    dk::print_coded("%s`bright red`", std::string(511, 'z').c_str());
    EXPECT_EQ(sent(), std::string(511, 'z'));
    EXPECT_EQ(output_state.current_attribute, -1);

    // A code cut in half is an unclosed code: "brigh" names nothing.
    sent().clear();
    // 505 letters, the delimiter and five letters of "bright" make 511. The unknown word gives
    // 0x07, and since no attribute was current before, the full sequence is sent.
    dk::print_coded("%s`bright red`after", std::string(505, 'y').c_str());
    EXPECT_EQ(sent(), std::string(505, 'y') + esc + "[0;37;40m");
    EXPECT_EQ(output_state.current_attribute, 0x07);
}

// --- sending -------------------------------------------------------------

// A line whose transmit buffer takes a few bytes at a time and is full
// every other call.
class NarrowLine : public dk::platform::FakeLine {
public:
    // Returns how many bytes were taken, as the line's contract has it: three at most on odd
    // calls, none on even ones. A sender has to move on by that count and offer the rest again.
    std::size_t send(const std::uint8_t* data, std::size_t n) override {
        ++calls;
        if (calls % 2 == 0) return 0;
        std::size_t take = n < 3 ? n : 3;
        return FakeLine::send(data, take);
    }
    int calls = 0;
};

TEST_F(OutputTest, SendBlockWaitsWhileTheTransmitBufferIsFull) {
    NarrowLine line;
    // Just the line is exchanged. The bytes therefore land in line.sent, and sent(), which reads
    // the fixture's own line, would stay empty.
    dk::platform::install({&line, &fake.clock, &fake.keyboard, &fake.console, &fake.process});
    const std::string text = "0123456789abcdefghij";
    dk::send_block(text.data(), static_cast<std::uint16_t>(text.size()), false);
    EXPECT_EQ(line.sent, text);
    // Twenty characters at three a time need seven accepting calls, and a refusing call falls
    // between each two of them, which makes six waits.
    EXPECT_GE(fake.clock.waits, 6);  // it waited rather than spun
    // The echo was switched off, so the local screen must stay blank.
    EXPECT_EQ(screen().row_text(1).substr(0, 3), "   ");
}

TEST_F(OutputTest, SendFromInsideThePollGivesUpOnADeadLine) {
    NarrowLine line;
    line.has_carrier = false;
    dk::platform::install({&line, &fake.clock, &fake.keyboard, &fake.console, &fake.process});
    poll_state.pass = dk::Pass::running;  // as when the background duties send a text
    dk::send_string("Terminating call");
    EXPECT_EQ(line.sent, "Ter");
    poll_state.pass = dk::Pass::none;
}

TEST_F(OutputTest, SendBlockEchoesByteByByte) {
    // The zero in the middle shows that the length decides what is sent, not a terminator. The
    // carriage return and line feed bring 'c' to the start of row 2.
    const char bytes[] = {'a', 0x00, 'b', '\r', '\n', 'c'};
    dk::send_block(bytes, sizeof bytes, true);
    EXPECT_EQ(sent(), std::string(bytes, sizeof bytes));
    EXPECT_EQ(screen().cell(1, 1).ch, 'a');
    EXPECT_EQ(screen().cell(2, 1).ch, 'c');

    sent().clear();
    dk::send_block("zz", 2, false);
    // A null pointer is accepted as long as the length is zero, and nothing is sent for it.
    dk::send_block(nullptr, 0, true);
    EXPECT_EQ(sent(), "zz");
    // After 'c' the cursor stood at column 2, where an echoed 'z' would have appeared.
    EXPECT_EQ(screen().cell(2, 2).ch, ' ');
}

// --- clear screen, cursor, repetition -------------------------------------

TEST_F(OutputTest, ClearScreenInEachMode) {
    struct Case {
        const char* name;
        std::uint8_t ansi, avatar, rip;
        std::int16_t current;
        std::string bytes;
        bool ansi_clear = false;  // ClearScreen ANSI
    };
    const std::vector<Case> cases = {
        {"ansi", 1, 0, 0, 0x0C, "\x0c" + esc + "[0;1;31;40m"},
        {"ansi unset", 1, 0, 0, -1, "\x0c"},
        {"avatar", 0, 1, 0, 0x0C, "\x0c\x16\x01\x0c"},
        {"rip", 1, 0, 1, 0x1E, "!|*!|w0000270M12\x0c" + esc + "[0;1;33;44m"},
        {"plain", 0, 0, 0, -1, "\x0c"},
        // The ANSI clear in place of the form feed, for ANSI callers only.
        {"ansi, ClearScreen ANSI", 1, 0, 0, 0x0C, esc + "[2J" + esc + "[H" + esc + "[0;1;31;40m", true},
        {"avatar, ClearScreen ANSI", 0, 1, 0, 0x0C, "\x0c\x16\x01\x0c", true},
        {"plain, ClearScreen ANSI", 0, 0, 0, -1, "\x0c", true},
    };
    for (const auto& c : cases) {
        dk::config_state.ansi_clear = c.ansi_clear;
        control.ansi_mode = c.ansi;
        control.avatar_mode = c.avatar;
        control.rip_mode = c.rip;
        output_state.current_attribute = c.current;
        screen().go_to(1, 1);
        screen().write("old text");
        sent().clear();
        dk::clear_screen();
        EXPECT_EQ(sent(), c.bytes) << c.name;
        EXPECT_EQ(screen().cell(1, 1).ch, ' ') << c.name;
        EXPECT_EQ(output_state.current_attribute, c.current) << c.name;
    }
}

TEST_F(OutputTest, ClearScreenFollowsTheCallersKnownPreference) {
    struct Case {
        std::uint8_t flags, extended;
        std::uint8_t kind;
        bool clears;
    };
    // Bit 0x02 of the caller's flags is the wish for screen clearing. It counts when the extended
    // information is there or the drop file is the custom kind; otherwise a clear bit means no
    // more than that nobody said.
    const Case cases[] = {
        {0x00, 1, dk::kind_exitinfo_644, false},
        {0x00, 0, dk::kind_custom, false},
        {0x00, 0, dk::kind_dorinfo, true},   // preference unknown: clear
        {0x02, 1, dk::kind_exitinfo_644, true},
    };
    for (const auto& c : cases) {
        control.caller_flags = c.flags;
        control.extended_info = c.extended;
        control.drop_file_kind = c.kind;
        screen().go_to(1, 1);
        screen().write("keep");
        sent().clear();
        dk::clear_screen();
        // A clear that the caller does not want is dropped on both sides: no bytes go out, and the
        // sysop's screen keeps its text as well.
        EXPECT_EQ(sent().empty(), !c.clears);
        EXPECT_EQ(screen().cell(1, 1).ch == 'k', !c.clears);
    }
}

TEST_F(OutputTest, GoToInEachMode) {
    dk::go_to(5, 10);
    EXPECT_EQ(sent(), esc + "[5;10H");
    EXPECT_EQ(screen().cursor_row(), 5);
    EXPECT_EQ(screen().cursor_col(), 10);

    sent().clear();
    control.avatar_mode = 1;
    dk::go_to(12, 70);
    // AVATAR carries row and column as raw bytes, 12 as 0x0c and 70 as 0x46, where ANSI spells
    // them out as digits.
    EXPECT_EQ(sent(), std::string("\x16\x08\x0c\x46"));
    EXPECT_EQ(screen().cursor_row(), 12);
    EXPECT_EQ(screen().cursor_col(), 70);

    sent().clear();
    control.avatar_mode = 0;
    // Rows count from 1, so 0 is out of range. The call records the error but does not correct the
    // number it sends.
    dk::go_to(0, 3);
    EXPECT_EQ(control.error_code, dk::error_bad_argument);
    EXPECT_EQ(sent(), esc + "[0;3H");  // the move is still made
    EXPECT_EQ(screen().cursor_col(), 3);

    sent().clear();
    control.error_code = 0;
    control.ansi_mode = 0;
    dk::go_to(2, 2);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(control.error_code, dk::error_no_graphics);
    // Column 3 is left from the step before. Without graphics the local cursor stays put too, so
    // that both screens keep agreeing.
    EXPECT_EQ(screen().cursor_col(), 3);
}

TEST_F(OutputTest, RepeatChar) {
    control.avatar_mode = 1;
    dk::repeat_char('\b', 33);
    // The AVATAR form is three bytes whatever the count: the command, the character and the count,
    // 33 being 0x21.
    EXPECT_EQ(sent(), "\x19\x08\x21");

    sent().clear();
    control.avatar_mode = 0;
    dk::repeat_char('\b', 33);
    // ANSI mode has no short form here, so the character goes out 33 times.
    EXPECT_EQ(sent(), std::string(33, '\b'));

    sent().clear();
    dk::repeat_char('x', 0);
    EXPECT_EQ(sent(), "");

    // 255 characters from the start of row 3 fill three rows of 80 and 15 cells of the next.
    screen().go_to(3, 1);
    dk::repeat_char('=', 255);  // more than a row: wraps on the local screen
    EXPECT_EQ(sent(), std::string(255, '='));
    EXPECT_EQ(screen().row_text(3), std::string(80, '='));
}

// --- keys ----------------------------------------------------------------

TEST_F(OutputTest, WaitKeyTakesKeysInOrder) {
    // With false the call looks once and returns 0 when there is no key; with true it stays until
    // one comes.
    EXPECT_EQ(dk::wait_key(false), 0);
    fake.line.type("ab");
    EXPECT_EQ(dk::wait_key(true), 'a');
    EXPECT_EQ(dk::wait_key(false), 'b');
    EXPECT_EQ(dk::wait_key(false), 0);
}

TEST_F(OutputTest, WaitKeyWaitsWithoutSpinning) {
    // The hook runs inside the clock's wait, so the key arrives during the third one. Exactly
    // three waits means that the kit looks again after each and returns as soon as the key is
    // there.
    fake.clock.on_wait = [this] {
        if (fake.clock.waits == 3) fake.line.type("k");
    };
    EXPECT_EQ(dk::wait_key(true), 'k');
    EXPECT_EQ(fake.clock.waits, 3);
}

TEST_F(OutputTest, AFullQueueDropsKeysUntilOneIsRead) {
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(dk::queue_key(static_cast<std::uint8_t>('A' + i % 26)));
    // A refused key is lost, not stored later. That is why the reads below meet '!' just once,
    // behind the remaining 254 letters, from the call made after a place had come free.
    EXPECT_FALSE(dk::queue_key('!'));
    EXPECT_EQ(dk::wait_key(false), 'A');
    EXPECT_TRUE(dk::queue_key('!'));
    EXPECT_FALSE(dk::queue_key('?'));
    for (int i = 1; i < 255; ++i) ASSERT_EQ(dk::wait_key(false), 'A' + i % 26);
    EXPECT_EQ(dk::wait_key(false), '!');
    EXPECT_EQ(dk::wait_key(false), 0);
}

TEST_F(OutputTest, SmallQueueWrapsAround) {
    // A size of 4 holds three keys, as the last four calls show. The five rounds pass ten keys
    // through the queue, so its positions wrap more than once, and order must survive that.
    control.key_queue_size = 4;
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(dk::queue_key('x'));
        EXPECT_TRUE(dk::queue_key('y'));
        EXPECT_EQ(dk::wait_key(false), 'x');
        EXPECT_EQ(dk::wait_key(false), 'y');
    }
    EXPECT_TRUE(dk::queue_key('1'));
    EXPECT_TRUE(dk::queue_key('2'));
    EXPECT_TRUE(dk::queue_key('3'));
    EXPECT_FALSE(dk::queue_key('4'));
}

TEST_F(OutputTest, ChooseKeyAnswersInTheSetsOwnCase) {
    // Keys outside the set are dropped without a sign, and the first match ends the call: "!g2"
    // loses '!', answers 'G' and leaves '2' queued although it is in the set too. Where the set
    // has both cases of a letter, the earlier one answers, so 'A' against "aA" gives 'a'.
    struct Case {
        const char* set;
        std::string typed;
        char answer;
        std::string left;  // still queued afterwards
    };
    const std::vector<Case> cases = {
        {"123?QPG\r\n", "q", 'Q', ""},
        {"123?QPG\r\n", "\r", '\r', ""},
        {"123?QPG\r\n", "xz9a\n", '\n', ""},
        {"123?QPG\r\n", "!g2", 'G', "2"},
        {"YNQ", "y", 'Y', ""},
        {"ynq", "N", 'n', ""},
        {"aA", "A", 'a', ""},
    };
    for (const auto& c : cases) {
        dk::flush_keys();
        fake.line.type(c.typed);
        EXPECT_EQ(dk::choose_key(c.set), c.answer) << c.typed;
        std::string left;
        while (std::uint8_t k = dk::wait_key(false)) left += static_cast<char>(k);
        EXPECT_EQ(left, c.left) << c.typed;
    }
    EXPECT_EQ(sent(), "");  // no echo
}

TEST_F(OutputTest, ChooseKeySkipsALocalExtendedKey) {
    // A local extended key is a zero followed by its scan code. The two must be dropped as a pair,
    // or 0x47 would be taken for a typed 'G' and answer before 'q'.
    dk::queue_key(0);
    dk::queue_key(0x47);  // Home: its scan code is G's byte
    dk::queue_key('q');
    EXPECT_EQ(dk::choose_key("QG"), 'Q');
}

TEST_F(OutputTest, ChooseKeyWithAnEmptySetIsABadArgument) {
    // No key could ever match an empty set, so the call has to return at once instead of waiting.
    EXPECT_EQ(dk::choose_key(""), 0);
    EXPECT_EQ(control.error_code, dk::error_bad_argument);
}

TEST_F(OutputTest, FlushKeysDiscardsQueueAndLineInput) {
    dk::queue_key('a');
    dk::queue_key('b');
    fake.line.type("cd");
    dk::flush_keys();
    // Bytes still waiting on the line would otherwise enter the queue at the next look for a key,
    // so both places must be emptied.
    EXPECT_TRUE(fake.line.input.empty());
    EXPECT_EQ(dk::wait_key(false), 0);
}

// --- sysop-only text -----------------------------------------------------

TEST_F(OutputTest, SysopMessageNeverReachesTheCaller) {
    dk::sysop_message("\aCannot open SFFAREA.DAT\a\r\n");
    EXPECT_EQ(sent(), "");
    // The console gets the text unchanged, bells included, while on the screen the bells take no
    // cell and the text starts in column 1.
    EXPECT_EQ(fake.console.reports, "\aCannot open SFFAREA.DAT\a\r\n");
    EXPECT_EQ(screen().row_text(1).substr(0, 22), "Cannot open SFFAREA.DA");

    // A bare line feed starts the next line at the left edge.
    dk::sysop_message("The list is here\nPress any key");
    EXPECT_EQ(screen().row_text(2).substr(0, 16), "The list is here");
    EXPECT_EQ(screen().row_text(3).substr(0, 13), "Press any key");
    EXPECT_EQ(sent(), "");
}

}  // namespace
