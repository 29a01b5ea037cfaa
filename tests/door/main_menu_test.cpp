#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "door/main_menu.h"
#include "door/startup.h"
#include "kit/platform/posix_parts.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

const char esc = '\x1b';

std::string ansi(const char* params) { return std::string(1, esc) + "[" + params + "m"; }

class MainMenu : public DoorTest {
protected:
    MainMenu() {
        mkdir("A");
        // The two entries straddle 06-16-93, the date used by the new-files test, and their sizes
        // add up to the 3,000 bytes expected for the entire list. Size and date touch with no
        // space between them (1,000 then 06-15-93), so the columns must stay where they are.
        dir.write("A/SFFILES.BBS", "ONE.ZIP           1,00006-15-93 old\r\n"
                                   "TWO.ZIP           2,00006-20-93 new\r\n");
        catalogue({area("Only Area", "A\\")});
        open_node_log();
    }
    // main_menu() ends by exiting, so its result is an exit status: 10 after Q, 11 after G. The
    // keys must therefore include the one that leaves each submenu as well as the final Q or G.
    int run_menu(const std::string& keys) {
        resume_kit();
        script(keys);
        return exit_status([] { main_menu(); });
    }
};

TEST_F(MainMenu, QuitAndGoodbyeInEitherCase) {
    const struct { const char* key; int status; const char* farewell; const char* event; } cases[] = {
        {"Q", 10, "\n\rReturning you to Test BBS...\n\r", "User is Returning to the BBS."},
        {"q", 10, "\n\rReturning you to Test BBS...\n\r", "User is Returning to the BBS."},
        {"G", 11, "\n\rGoodbye from Test BBS...\n\r", "User choose to log off from Tavlen."},
        {"g", 11, "\n\rGoodbye from Test BBS...\n\r", "User choose to log off from Tavlen."},
    };
    for (const auto& c : cases) {
        // Output from the previous pass would otherwise satisfy the farewell check.
        fake.line.sent.clear();
        EXPECT_EQ(run_menu(c.key), c.status) << c.key;
        EXPECT_NE(caller_saw().find(c.farewell), std::string::npos) << c.key;
        EXPECT_NE(node_log().find(c.event), std::string::npos) << c.key;
        EXPECT_FALSE(area_catalogue_open());
        // Leaving the menu closed the catalogue, as the line above checks, so the next pass needs
        // it opened again.
        catalogue({area("Only Area", "A\\")});
    }
}

// x and 7 cause no redraw and no log line. CR and LF each count as an invalid choice, so the title
// appears 1 + 2 = 3 times and the log has 2 entries.
TEST_F(MainMenu, EnterIsInvalidOtherKeysAreIgnored) {
    EXPECT_EQ(run_menu("x7\r\nQ"), 10);
    EXPECT_EQ(count_of(caller_saw(), "Tavlen Main Menu"), 3);
    EXPECT_EQ(count_of(node_log(), "INVALID Selection chosen."), 2);
}

TEST_F(MainMenu, TheBuiltInMenuWithoutColours) {
    run_menu("Q");
    std::string expected =
        "\n\r\n\r\n\r\n\r\n\r\n\r\n\r<<<<<<<<<<<<< Tavlen Main Menu >>>>>>>>>>>>>\n\r\n\r"
        "   <1>......... Download Entire File List\n\r"
        "   <2>........ Download List of New Files\n\r"
        "   <3>.... Select File Areas For Download\n\r\n\r"
        "   <?>............ General Info on Tavlen\n\r"
        "   <Q>............ Quit and return to BBS\n\r"
        "   <P>.................... Page the Sysop\n\r\n\r"
        "   <G>.............. Goodbye & Logoff BBS\n\r\n\r"
        "   ENTER CHOICE [1 2 3 ? Q P G] (60 mins)? ";
    // Only the start is compared, because the farewell follows the prompt in the same output.
    EXPECT_EQ(caller_saw().substr(0, expected.size()), expected);
    EXPECT_EQ(dk::control.after_chat, &main_menu_screen);
    EXPECT_EQ(dk::control.after_shell, &main_menu_screen);
}

TEST_F(MainMenu, DisplayFileMainIsFollowedByThePlainPrompt) {
    dir.write("MAIN.ASC", "The sysop's menu\r\n");
    dk::control.ansi_mode = 0;
    run_menu("Q");
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("The sysop's menu"), std::string::npos);
    EXPECT_NE(saw.find("ENTER CHOICE [1 2 3 ? Q P G] (60 mins)? "), std::string::npos);
    EXPECT_EQ(saw.find("Tavlen Main Menu"), std::string::npos);
}

TEST_F(MainMenu, HelpWithoutAFileAndPausingOffMeanwhile) {
    // Starts at -1, which is neither flag value, so the test fails if the second wait is never
    // reached.
    int pausing_while_waiting = -1;
    // ? at the menu, x at the help screen's wait, Q at the menu again.
    fake.clock.on_wait = [&, keys = std::string("?xQ"), i = std::size_t{0}]() mutable {
        // The flag is sampled before the next key is typed. At i == 1 the ? has been sent and x
        // has not, so this is the wait inside the help screen.
        if (i == 1) pausing_while_waiting = dk::control.page_pausing;
        if (i < keys.size()) fake.line.type(keys.substr(i++, 1));
    };
    dk::control.page_pausing = 1;
    // The keys come from the on_wait hook above, so run_menu and its script are not used here.
    EXPECT_EQ(exit_status([] { main_menu(); }), 10);
    EXPECT_EQ(pausing_while_waiting, 0);
    EXPECT_EQ(dk::control.page_pausing, 1);
    EXPECT_NE(caller_saw().find("SysOp Has Not Made a Help Screen...."), std::string::npos);
    EXPECT_NE(node_log().find("User choose to view help screen."), std::string::npos);
}

TEST_F(MainMenu, EntireListThenBackFromTheArchiveMenu) {
    // 1 builds the list, the first Q leaves the archive menu and the second quits the door.
    EXPECT_EQ(run_menu("1QQ"), 10);
    EXPECT_NE(dir.read("1.TXT").find("Total Number of Downloadable Files: 2, Bytes: 3,000"), std::string::npos);
    EXPECT_NE(node_log().find("Creating entire list of files."), std::string::npos);
}

TEST_F(MainMenu, CancelledDateBuildsNothingAndChoiceOneForgetsTheDate) {
    set_clock(740145600);   // 15 June 1993
    // 2 then Q: nothing built. 2 with 06-16-93: one new file. 1: both again.
    EXPECT_EQ(run_menu("2Q" "2061693\rQ" "1Q" "Q"), 10);
    std::string log = node_log();
    // The log line is written as soon as 2 is chosen, so the cancelled attempt counts too. The
    // line naming the date appears only once a date has been entered.
    EXPECT_EQ(count_of(log, "Creating list of New files."), 2);
    EXPECT_EQ(count_of(log, "Checking New Files From 06-16-93."), 1);
    std::string saw = caller_saw();
    // Only TWO.ZIP, dated 06-20-93, passes the 06-16-93 cutoff. The later count of 2 comes from
    // choice 1.
    EXPECT_NE(saw.find("Total Files:  1 "), std::string::npos);
    EXPECT_NE(saw.find("Total Files:  2 "), std::string::npos);
    // The file now holds the last list built. Had the date survived into choice 1, this would read
    // 1 file and 2,000 bytes.
    EXPECT_NE(dir.read("1.TXT").find("Total Number of Downloadable Files: 2, Bytes: 3,000"), std::string::npos);
}

TEST_F(MainMenu, AreaRangeSevenToSevenAndNineToThree) {
    std::vector<AreaFields> areas;
    for (int i = 1; i <= 10; ++i) {
        std::string d = "AREA" + std::to_string(i);
        mkdir(d);
        // Each area holds one file named after its number, so the finished list shows which areas
        // were read.
        dir.write(d + "/SFFILES.BBS", "AREA" + std::to_string(i) + ".ZIP      " + std::to_string(i) + "\r\n");
        areas.push_back(area("Area " + std::to_string(i), d + "\\"));
    }
    catalogue(areas);
    EXPECT_EQ(run_menu("3N7\r7\rQ" "Q"), 10);
    std::string list = dir.read("1.TXT");
    EXPECT_NE(list.find("AREA7.ZIP"), std::string::npos);
    // A range with equal ends selects exactly that one area. A second .ZIP would mean a neighbour
    // slipped in.
    EXPECT_EQ(count_of(list, ".ZIP"), 1);

    fake.line.sent.clear();
    catalogue(areas);
    // A range that runs backwards, 9 to 3, is not swapped round: it matches nothing, and the
    // caller is told so.
    EXPECT_EQ(run_menu("3N9\r3\rx" "Q"), 10);
    EXPECT_NE(caller_saw().find("NO files found"), std::string::npos);
}

// The main menu as an ANSI or AVATAR caller receives it over a real socket.
class MainMenuOnASocket : public DoorTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        // fds_[0] is the door's end, used for both descriptor arguments, and fds_[1] is the
        // caller's end.
        line_ = dk::platform::posix::make_fd_line(fds_[0], fds_[0], 0, 0);
        ASSERT_TRUE(line_->open(38400));
        // Only the line is real; clock, keyboard, console and process stay fake. The kit gets a
        // raw pointer, so line_ must outlive the drawing.
        dk::platform::install({line_.get(), &fake.clock, &fake.keyboard, &fake.console, &fake.process});
    }
    // The line is closed and destroyed while its descriptor is still open; the fixture then closes
    // both sockets itself.
    void TearDown() override {
        line_->close();
        line_.reset();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Collects what the door sent until 100 ms pass with nothing to read and the line reports no
    // output pending. If poll times out while output is pending, the loop goes on to read and
    // waits there for the bytes.
    std::string received() {
        std::string bytes;
        pollfd p{fds_[1], POLLIN, 0};
        char buf[4096];
        // The line counts bytes the peer has not read as pending: read, then ask.
        while (::poll(&p, 1, 100) > 0 || line_->output_pending()) {
            ssize_t n = ::read(fds_[1], buf, sizeof buf);
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    int fds_[2] = {-1, -1};
    std::unique_ptr<dk::platform::Line> line_;
};

TEST_F(MainMenuOnASocket, AnsiCallerGetsTheseBytes) {
    dk::control.ansi_mode = 1;
    main_menu_screen();
    const std::string red = ansi("31"), white = ansi("37");
    // White covers only the key; the switch back to red colours the bracket and text after it.
    auto item = [&](const char* key, const char* text) {
        return "   <" + white + key + red + ">" + text;
    };
    // The first code resets, then sets bold, red and a black background. Later codes change only
    // the foreground, so bold and background carry through the screen.
    std::string expected = "\x0c" "\n\r\n\r\n\r\n\r\n\r\n\r\n\r" + ansi("0;1;31;40") + "<<<<<<<<<<<<< " + white +
                           "Tavlen Main Menu" + red + " >>>>>>>>>>>>>\n\r\n\r" +
                           item("1", "......... Download Entire File List\n\r") +
                           item("2", "........ Download List of New Files\n\r") +
                           item("3", ".... Select File Areas For Download\n\r\n\r") +
                           item("?", "............ General Info on Tavlen\n\r") +
                           item("Q", "............ Quit and return to BBS\n\r") +
                           item("P", ".................... Page the Sysop\n\r\n\r") +
                           item("G", ".............. Goodbye & Logoff BBS\n\r\n\r") +
                           "   ENTER CHOICE [" + white + "1 2 3 ? Q P G" + red + "] (" + ansi("33") +
                           "60 mins" + red + ")? ";
    EXPECT_EQ(received(), expected);
}

TEST_F(MainMenuOnASocket, AvatarCallerGetsAvatarCodes) {
    dk::control.ansi_mode = 1;
    dk::control.avatar_mode = 1;
    main_menu_screen();
    // AVATAR sets a colour with ^V ^A and one attribute byte: 0x0c is bright red, 0x0f bright
    // white, 0x0e yellow.
    const std::string red = "\x16\x01\x0c", white = "\x16\x01\x0f", yellow = "\x16\x01\x0e";
    std::string bytes = received();
    EXPECT_EQ(bytes.find(std::string(1, esc)), std::string::npos);
    // The length adds up the form feed, seven CR LF pairs, a 3-byte colour code, the 14 characters
    // before the title, another code and the 16-character title: 51 bytes.
    EXPECT_EQ(bytes.substr(0, 1 + 14 + 3 + 14 + 3 + 16),
              "\x0c" "\n\r\n\r\n\r\n\r\n\r\n\r\n\r" + red + "<<<<<<<<<<<<< " + white + "Tavlen Main Menu");
    EXPECT_NE(bytes.find("   ENTER CHOICE [" + white + "1 2 3 ? Q P G" + red + "] (" + yellow + "60 mins" + red + ")? "),
              std::string::npos);
}

// Whole calls through the door's own start-up, on the fake platform.
class WholeCall : public DoorTest {
protected:
    WholeCall() {
        dk::control.reset();
        dk::reset_kit_for_tests();
        fake.clock.set(794567103);   // 7 March 1995, 09:05:03
        mkdir("A");
        dir.write("A/SFFILES.BBS", "ONE.ZIP       1,000 06-15-93 one\r\n");
        // The area file is one raw 256-byte record. The temporary record lives until the end of
        // this statement, by which time the string has copied its bytes.
        dir.write("SFFAREA.DAT", std::string(reinterpret_cast<const char*>(
                                                 make_area_record(area("Only Area", "A\\")).bytes.data()),
                                             256));
        dir.write("DORINFO1.DEF",
                  "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
                  "Oslo\r\n1\r\n100\r\n60\r\n");
    }
    int call(const std::string& keys, const char* config = "TAVLEN.CFG") {
        // With no keys, no script is installed, so a hook the test has put on the clock stays in
        // charge of the waits.
        if (!keys.empty()) script(keys);
        const char* argv[] = {"tavlen", config, nullptr};
        CommandLine command_line;
        std::string error;
        EXPECT_TRUE(read_command_line(2, argv, command_line, error)) << error;
        return exit_status([&] {
            start_door(command_line);
            main_menu();
        });
    }
};

TEST_F(WholeCall, EnterAndQuitLeavesThreeLines) {
    dir.write("TAVLEN.CFG", "Node 1\r\nBBSSFFAREA SFFAREA.DAT\r\nLogFileName DOOR.LOG\r\n");
    EXPECT_EQ(call("Q"), 10);
    char exited[80];   // the fake clock moved on while the door waited for the key
    // 794567100 is 09:05:00, so the difference is the seconds field: a clock at 794567108 gives
    // 08. This holds while the call ends within that minute.
    std::snprintf(exited, sizeof exited, "Exited At 09:05:%02d on 03-07-1995.\r\n",
                  static_cast<int>(fake.clock.now() - 794567100));
    // The whole file is compared, so an extra or missing log line fails the test.
    EXPECT_EQ(dir.read("DOOR.LOG"),
              "         TAVLEN - John Smith Entered At 09:05:03 on 03-07-1995.\r\n"
              "               User is Returning to the BBS.\r\n"
              "         TAVLEN - John Smith  " + std::string(exited));
    EXPECT_FALSE(exists("TAVLEN.1"));
    EXPECT_STREQ(dk::control.door_title, "Tavlen v1.21");
    EXPECT_STREQ(dk::control.more_prompt, "MORE: <S>top, <N>onstop, < ENTER > to continue?");
    EXPECT_EQ(dk::control.more_continue_key, '\n');
    EXPECT_EQ(std::string(dk::control.status_help_line).size(), 79u);
}

TEST_F(WholeCall, WithoutAnArgumentTavlenCfgIsRead) {
    // Only TAVLEN.CFG names the area file: a door that read no file would end with 12.
    dir.write("TAVLEN.CFG", "Node 1\r\nBBSSFFAREA SFFAREA.DAT\r\n");
    script("Q");
    const char* argv[] = {"tavlen", nullptr};
    CommandLine command_line;
    std::string error;
    EXPECT_TRUE(read_command_line(1, argv, command_line, error)) << error;
    EXPECT_EQ(exit_status([&] {
                  start_door(command_line);
                  main_menu();
              }),
              10);
    EXPECT_STREQ(dk::control.config_path, "TAVLEN.CFG");
}

TEST_F(WholeCall, DisableLoggingStillRunsTheMenus) {
    dir.write("OTHER.CFG", "Node 1\r\nDisableLogging\r\nbbssffarea SFFAREA.DAT\r\nstripheader 1\r\n");
    EXPECT_EQ(call("1VxQG", "OTHER.CFG"), 11);
    EXPECT_EQ(settings.strip_header, 1);
    EXPECT_NE(caller_saw().find("File Area Title:  Only Area"), std::string::npos);
    EXPECT_FALSE(exists("1.TXT")) << "the list goes with the call";
    EXPECT_FALSE(exists("TAVLEN.1"));
    EXPECT_FALSE(exists("DOOR.LOG"));
}

TEST_F(WholeCall, CarrierLossStillMergesTheLog) {
    dir.write("TAVLEN.CFG", "Node 1\r\nBBSSFFAREA SFFAREA.DAT\r\n");
    // Carrier drops at the first wait, not before the call, so start-up has already logged the
    // entry. The configuration names no log file, yet the lines end up in DOOR.LOG.
    fake.clock.on_wait = [this] { fake.line.has_carrier = false; };
    EXPECT_EQ(call(""), 1);
    std::string log = dir.read("DOOR.LOG");
    EXPECT_NE(log.find("Entered At"), std::string::npos);
    EXPECT_NE(log.find("Exited At"), std::string::npos);
    EXPECT_FALSE(exists("TAVLEN.1"));
}

TEST_F(WholeCall, MissingAreaFileEndsWithTwelve) {
    dir.write("TAVLEN.CFG", "Node 1\r\nBBSSFFAREA NOFILE.DAT\r\n");
    EXPECT_EQ(call("Q"), 12);
    // The message says SFFAREA.DAT even though the configured name is NOFILE.DAT.
    EXPECT_NE(dir.read("DOOR.LOG").find("Error opening SFFAREA.DAT file."), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
