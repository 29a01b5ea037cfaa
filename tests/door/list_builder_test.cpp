#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "door/dialogs.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/startup.h"
#include "kit/screen/local_screen.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

const std::string b33(33, ' ');

std::string entry(const std::string& name, const std::string& size, const std::string& date,
                  const std::string& desc) {
    std::string s = name;
    s.resize(12, ' ');
    return s + std::string(11 - size.size(), ' ') + size + date + desc;
}

// An area's totals as the list file stores them.
std::string totals(int files, const std::string& bytes) {
    return "\n\rTotal Files: " + std::to_string(files) + "        Total Bytes: " + bytes + "\n\r\n\r";
}

std::string header(int number, const std::string& title) {
    const std::string dashes(59, '-');
    return dashes + "\nFile Area Number:  " + std::to_string(number) + "\n File Area Title:  " + title +
           "\n" + dashes + "\n\n";
}

TEST(ByteCountText, WholeValueGroupedInThrees) {
    const struct { std::int64_t value; const char* text; } cases[] = {
        {0, "0,000"},          {5, "0,005"},           {512, "0,512"},
        {999, "0,999"},        {1000, "1,000"},        {1234, "1,234"},
        {12345, "12,345"},     {123456, "123,456"},    {1234567, "1,234,567"},
        {INT64_C(2147483647), "2,147,483,647"},        {INT64_C(2147483648), "2,147,483,648"},
        {INT64_C(4294967296), "4,294,967,296"},        {INT64_C(1000000000000), "1,000,000,000,000"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {-12, "-0,012"},       {-1234567, "-1,234,567"}, {INT32_MIN, "-2,147,483,648"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_count_text(c.value), c.text) << c.value;
}

// A file's length in full, past 4 GB: a sparse file of 5,000,000,000 bytes.
TEST(ByteCountText, FileSizeInFull) {
    char name[] = "/tmp/tavlen-size-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, INT64_C(5000000000)), 0);
    ::close(fd);
    EXPECT_EQ(file_size_text(name), "5,000,000,000");
    ::unlink(name);
    EXPECT_EQ(file_size_text(name), "0,000");
}

TEST(EntryColumns, SizeAndDateEdgeCases) {
    EXPECT_EQ(entry_size("A.ZIP         1,234,567 06-15-93\n", 33), 1234567);
    std::string blank_size = entry("A.ZIP", "", "06-15-93", " x\n");
    EXPECT_EQ(entry_size(blank_size.data(), blank_size.size()), 0);
    std::string minus = entry("A.ZIP", "-12", "06-15-93", "\n");
    EXPECT_EQ(entry_size(minus.data(), minus.size()), -12);
    // Eleven digits, the most the column holds, read in full.
    std::string huge = entry("A.ZIP", "99999999999", "06-15-93", "\n");
    EXPECT_EQ(entry_size(huge.data(), huge.size()), INT64_C(99999999999));
    // The size column of a short line ends at the line's end.
    EXPECT_EQ(entry_size("A.ZIP       12\n", 15), 12);
    // Leading white space before the digits is what the C library skips;
    // anything else ends the number where it stands.
    const struct { const char* column; std::int64_t size; } columns[] = {
        {"\t\v\f\r  12", 12}, {"\t-12", -12}, {"\x1c" "12", 0}, {"\xa0" "12", 0}, {"12\t34", 12},
        // Commas and spaces are taken out before the number is read, so they
        // part neither the sign from the digits nor the digits themselves.
        {"-,12", -12}, {"- 5", -5}, {",1,2 3", 123}, {"+ ,7", 7}, {"-\t5", 0}, {"1,2-3", 12},
    };
    for (const auto& c : columns) {
        std::string line = entry("A.ZIP", c.column, "06-15-93", "\n");
        EXPECT_EQ(entry_size(line.data(), line.size()), c.size) << line;
    }

    // Two-digit years are read in a window: 80-99 are the 1900s, 00-79 the
    // 2000s, for the start date and the entries alike.
    const struct { const char* start; const char* date; bool older; } dates[] = {
        {"06-15-93", "06-15-93", false}, {"06-15-93", "06-16-93", false}, {"06-15-93", "01-02-94", false},
        {"06-15-93", "06-14-93", true},  {"06-15-93", "12-31-92", true},  {"06-15-93", "06-15-99", false},
        {"06-15-93", "06-15-00", false}, {"06-15-93", "12-31-79", false}, {"06-15-93", "01-01-80", true},
        {"03-01-26", "12-31-99", true},  {"03-01-26", "06-15-95", true},  {"03-01-26", "02-28-26", true},
        {"03-01-26", "03-01-26", false}, {"03-01-26", "01-01-27", false}, {"03-01-26", "01-01-79", false},
        {"03-01-26", "01-01-80", true},  {"01-01-00", "12-31-99", true},  {"12-31-99", "01-01-00", false},
        {"06-15-93", "AB-CD-EF", true},    // no year at all: older than any date
        {"12-31-99", "AB-CD-00", false},
    };
    for (const auto& d : dates) {
        std::string start = d.start;
        dk::set_text(selection.start_month, start.substr(0, 2));
        dk::set_text(selection.start_day, start.substr(3, 2));
        dk::set_text(selection.start_year, start.substr(6, 2));
        std::string line = entry("A.ZIP", "1", d.date, " x\n");
        EXPECT_EQ(entry_older_than_start(line.data(), line.size(), start_date()), d.older)
            << d.date << " from " << d.start;
    }
    // An entry shorter than 31 characters has no date.
    EXPECT_TRUE(entry_older_than_start("SHORT.ZIP\n", 10, start_date()));
}

TEST(ByteTotals, SaturateAtTheInt64LimitsInsteadOfWrapping) {
    EXPECT_EQ(add_bytes(2000000000, 2000000000), INT64_C(4000000000));
    EXPECT_EQ(add_bytes(INT64_MAX - 1, 5), INT64_MAX);
    EXPECT_EQ(add_bytes(INT64_MAX, INT64_MAX), INT64_MAX);
    EXPECT_EQ(add_bytes(INT64_MIN + 1, -5), INT64_MIN);
    EXPECT_EQ(add_bytes(INT64_MAX, -5), INT64_MAX - 5);
}

class BasicBbs : public DoorTest {
protected:
    void SetUp() override {
        copy_fixture("bbs-basic");
        AreaFields sysop = area("Sysop Only", "AREA2\\", 255);
        sysop.exact_level_only = 1;
        AreaFields games = area("Games", "");
        games.listing_in_display_dir = 1;
        catalogue({area("Utilities", "AREA1\\"), sysop, games, area("No Listing", "AREA4\\")});
        dk::set_text(settings.display_dir, "DISPLAY\\");
        selection.list_first_area = 0;
        selection.list_end_area = 4;
    }

    // Builds with C for the missing area 4 and Q at the archive menu.
    std::string build() {
        script("CQ");
        build_list();
        return dir.read("1.TXT");
    }

    std::string utilities_strip0() const {
        return "====== Utilities ======\n"
               " Uploaded by the sysop\n"
               "\n" +
               entry("PKZ204G.EXE", "202,574", "06-15-93", " PKZip 2.04g\n") + b33 + "Second part\n" +
               b33 + "Continuation line\n" +
               entry("ARJ241.EXE", "1,234,567", "06-14-93", " ARJ 2.41\n") +
               "\x01" "control line\n"
               "\xb0\xb1 box art\n" +
               entry("OLD.ZIP", "100", "12-31-92", " Old file\n") + b33 + "Old continuation\n" +
               entry("NEW.ZIP", "5", "01-02-94", " New in 94\n") +
               entry("EMPTY.ZIP", "", "06-16-93", " no size\n") + "SHORT.ZIP\n";
    }
    std::string utilities_filtered() const {
        return entry("PKZ204G.EXE", "202,574", "06-15-93", " PKZip 2.04g\n") + b33 + "Second part\n" +
               b33 + "Continuation line\n" + entry("ARJ241.EXE", "1,234,567", "06-14-93", " ARJ 2.41\n") +
               entry("OLD.ZIP", "100", "12-31-92", " Old file\n") + b33 + "Old continuation\n" +
               entry("NEW.ZIP", "5", "01-02-94", " New in 94\n") +
               entry("EMPTY.ZIP", "", "06-16-93", " no size\n") + "SHORT.ZIP\n";
    }
    std::string game_line() const { return entry("GAME.ZIP", "12,345", "06-15-93", " A game\n"); }
};

TEST_F(BasicBbs, StripHeaderZeroCopiesEveryLineClass) {
    settings.strip_header = 0;
    std::string expected = dos(utilities_strip0() + totals(7, "1,437,246") + game_line() + "+ heading\n" +
                               totals(2, "12,345") +
                               "\r\nTotal Number of Downloadable Files: 9, Bytes: 1,449,591");
    EXPECT_EQ(build(), expected);
    EXPECT_EQ(selection.total_file_count, 9u);
    EXPECT_EQ(dk::control.inactivity_timeout, 200);   // back after every scan
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("Utilities"), std::string::npos);
    EXPECT_EQ(saw.find("Sysop Only"), std::string::npos);   // hidden areas are not even named
    EXPECT_NE(saw.find("Total Files:  7                  \n\r"), std::string::npos);
    EXPECT_NE(saw.find("ERROR!, [Q]uit or [C]ontinue!   \n\r"), std::string::npos);
    EXPECT_NE(saw.find(std::string(33, '\b')), std::string::npos);
}

TEST_F(BasicBbs, StripHeaderOneWritesHeaderBlocksAndFilters) {
    settings.strip_header = 1;
    std::string expected = dos(header(1, "Utilities") + utilities_filtered() + totals(6, "1,437,246") +
                               header(3, "Games") + game_line() + totals(1, "12,345") +
                               "\r\nTotal Number of Downloadable Files: 7, Bytes: 1,449,591");
    EXPECT_EQ(build(), expected);
}

TEST_F(BasicBbs, StripHeaderTwoFiltersWithoutHeaderBlocks) {
    settings.strip_header = 2;
    std::string expected = dos(utilities_filtered() + totals(6, "1,437,246") + game_line() +
                               totals(1, "12,345") +
                               "\r\nTotal Number of Downloadable Files: 7, Bytes: 1,449,591");
    EXPECT_EQ(build(), expected);
}

TEST_F(BasicBbs, NewFilesLeaveOutOldEntriesWithTheirContinuations) {
    selection.new_files_only = true;
    dk::set_text(selection.start_month, "06");
    dk::set_text(selection.start_day, "15");
    dk::set_text(selection.start_year, "93");
    std::string utilities = std::string(" Uploaded by the sysop\n") + "\n" +
                            entry("PKZ204G.EXE", "202,574", "06-15-93", " PKZip 2.04g\n") + b33 +
                            "Second part\n" + b33 + "Continuation line\n" + "\xb0\xb1 box art\n" +
                            entry("NEW.ZIP", "5", "01-02-94", " New in 94\n") +
                            entry("EMPTY.ZIP", "", "06-16-93", " no size\n");
    std::string expected = dos(utilities + totals(3, "202,579") + game_line() + totals(1, "12,345") +
                               "\r\nTotal Number of Downloadable Files: 4, Bytes: 214,924");
    EXPECT_EQ(build(), expected);
}

// The date the field offers is today's: in 2026 the listing's 1992 to 1994
// files are all older than that.
TEST_F(BasicBbs, TodaysDateInTheTwentiesListsNoFileOfTheNineties) {
    set_clock(1772366400);   // 1 March 2026
    script("\r");
    ASSERT_EQ(ask_start_date(), DateAnswer::accepted);
    EXPECT_STREQ(selection.start_year, "26");
    script("C ");   // C past the missing area 4, then the key for "NO files found"
    build_list();
    EXPECT_NE(caller_saw().find("NO files found, Press a key....."), std::string::npos);
}

TEST_F(BasicBbs, AreaByAreaAsksForEachVisibleArea) {
    selection.area_by_area = true;
    script("YNYQ");   // area 1 yes, area 3 no, area 4 yes (missing); Q at the archive menu
    build_list();
    EXPECT_EQ(dir.read("1.TXT"), dos(utilities_strip0() + totals(7, "1,437,246") +
                                     "\r\nTotal Number of Downloadable Files: 7, Bytes: 1,437,246"));
    std::string saw = caller_saw();
    EXPECT_EQ(count_of(saw, "Select this Conference [y/n/q]?  "), 3);
    EXPECT_NE(saw.find("  No\r\n\r\n"), std::string::npos);
    EXPECT_NE(saw.find("Error Finding Files!             \n\r"), std::string::npos);
    // The size line shows the list as written so far, each time.
    EXPECT_NE(saw.find("List is currently " + byte_count_text(static_cast<std::int64_t>(
                           dos(utilities_strip0() + totals(7, "1,437,246")).size())) + " bytes"),
              std::string::npos);
}

TEST_F(BasicBbs, AreaByAreaQuitStopsTheWalk) {
    selection.area_by_area = true;
    script("Qx");   // quit at the first area; any key after "NO files found"
    build_list();
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("  Quit\r\n\r\n"), std::string::npos);
    EXPECT_EQ(count_of(saw, "Select this Conference"), 1);
    EXPECT_NE(saw.find("NO files found, Press a key....."), std::string::npos);
    EXPECT_EQ(dir.read("1.TXT"), "");
}

TEST_F(BasicBbs, MissingListingQuitEndsTheBuildAtOnce) {
    open_node_log();
    selection.list_first_area = 3;   // area 4 only: missing
    script("Qx");
    build_list();
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("ERROR!, [Q]uit or [C]ontinue!"), std::string::npos);
    EXPECT_NE(saw.find("NO files found"), std::string::npos);
    EXPECT_EQ(dir.read("1.TXT"), "");   // not even a header block or totals for it

    // The sysop alone is told which listing, and where it is here.
    const std::string told = "Listing of file area 4 not opened: AREA4\\SFFILES.BBS (" + dir.path() +
                             "/area4/SFFILES.BBS), no such file";
    EXPECT_EQ(fake.console.reports, told + ".\n");
    EXPECT_NE(node_log().find("               " + told + ".\r\n"), std::string::npos);
    EXPECT_EQ(saw.find("not opened"), std::string::npos);
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(dk::screen::local_screen().row_text(row).find("not opened"), std::string::npos) << row;
}

TEST_F(BasicBbs, NoFilesFoundKeepsHeaderBlocksOnDisk) {
    settings.strip_header = 1;
    dir.write("area1/sffiles.bbs", "=== nothing but a heading ===\r\n");
    selection.list_end_area = 1;
    script("x");
    build_list();
    EXPECT_NE(caller_saw().find("NO files found, Press a key....."), std::string::npos);
    EXPECT_EQ(caller_saw().find("Archiver Selection"), std::string::npos);
    EXPECT_EQ(dir.read("1.TXT"), dos(header(1, "Utilities") + totals(0, "0,000")));
}

TEST_F(BasicBbs, AbortAnsweredNoResumesWithTheSameLineAndYesStops) {
    dir.write("area1/sffiles.bbs", dos(entry("ONE.ZIP", "1", "06-15-93", " one\n") +
                                       entry("TWO.ZIP", "2", "06-15-93", " two\n") +
                                       entry("THREE.ZIP", "3", "06-15-93", " three\n")));
    selection.list_end_area = 1;
    // A key before line 1 and N with the Enter a line-mode terminal sends
    // after it (no new key); a key before line 2 and Y; Q at the archive menu.
    fake.line.type("xN\rxY");
    script("Q");
    build_list();
    std::string expected = dos(entry("ONE.ZIP", "1", "06-15-93", " one\n") +
                               "\n\n*********************************" +
                               "\n**** Process ABORTED by User ****" +
                               "\n*********************************" + totals(1, "0,001") +
                               "\r\nTotal Number of Downloadable Files: 1, Bytes: 0,001");
    EXPECT_EQ(dir.read("1.TXT"), expected);
    EXPECT_EQ(count_of(caller_saw(), "Abort Process [y/n]?             "), 2);
    EXPECT_EQ(dk::control.inactivity_timeout, 200);
}

TEST_F(BasicBbs, CallerIdleAtTheAbortQuestionIsTimedOut) {
    selection.list_end_area = 1;
    fake.line.type("x");   // a key during the scan, then silence
    const std::int64_t began = fake.clock.now();
    bool answered = false;
    fake.clock.on_wait = [&] {
        // Without the watch the question would wait for good: answer it late.
        if (!answered && fake.clock.now() > began + 1000) {
            answered = true;
            fake.line.type("Y");
        }
    };
    EXPECT_EQ(exit_status([&] { build_list(); }), 4);
    EXPECT_FALSE(answered);
    EXPECT_LE(fake.clock.now() - began, 215);   // 201 s idle, then the hang-up
}

TEST_F(BasicBbs, AbortIsLogged) {
    dk::control.node_number = 1;
    open_node_log();
    selection.list_end_area = 1;
    fake.line.type("xY");
    script("Q");
    build_list();
    EXPECT_NE(node_log().find("               **** Area Scanning ABORTED by User ****.\r\n"),
              std::string::npos);
}

TEST_F(BasicBbs, LocalRunTellsTheSysopAndLeavesTheKeyUnread) {
    dk::control.baud = 0;
    fake.console.has_terminal = true;
    open_node_log();
    selection.list_end_area = 1;
    // N at the archive menu, then a key for the local wait.
    fake.clock.on_wait = [this, waits = 0]() mutable {
        if (fake.keyboard.keys.empty()) fake.keyboard.type(waits++ == 0 ? "N" : "z");
    };
    build_list();
    EXPECT_NE(fake.console.reports.find("The list is located in the Tavlen directory as NODE#.ext"),
              std::string::npos);
    EXPECT_NE(fake.console.reports.find("\nPress any key to continue...."), std::string::npos);
    ASSERT_EQ(fake.keyboard.keys.size(), 1u);
    EXPECT_EQ(fake.keyboard.keys.front(), 'z');
    EXPECT_NE(node_log().find("Local run, file in Tavlen directory."), std::string::npos);
    EXPECT_TRUE(exists("1.TXT"));   // N sends the list itself: nothing deletes it locally
}

TEST_F(BasicBbs, LocalRunWithoutASysopTerminalDoesNotWaitForAKey) {
    dk::control.baud = 0;
    selection.list_end_area = 1;
    fake.clock.on_wait = [this] {
        if (fake.keyboard.keys.empty()) fake.keyboard.type("N");   // the archive menu only
    };
    build_list();
    EXPECT_NE(fake.console.reports.find("\nPress any key to continue...."), std::string::npos);
    EXPECT_TRUE(fake.keyboard.keys.empty());
}

TEST_F(BasicBbs, LocalWaitSleepsEvenWithTheKitsTimersOverdue) {
    dk::control.baud = 0;
    fake.console.has_terminal = true;
    selection.list_end_area = 1;
    // Nothing polls during the local wait, so the kit's minute and status
    // timers fall due and stay due; the wait must not shrink to nothing.
    std::int64_t local_wait_began = -1;
    int waits_at_start = 0;
    fake.clock.on_wait = [&] {
        if (local_wait_began < 0 &&
            fake.console.reports.find("Press any key to continue") != std::string::npos) {
            local_wait_began = fake.clock.monotonic_ms();
            waits_at_start = fake.clock.waits;
        }
        if (local_wait_began < 0) {
            if (fake.keyboard.keys.empty()) fake.keyboard.type("N");   // the archive menu
        } else if (fake.clock.monotonic_ms() - local_wait_began >= 120000) {
            fake.keyboard.type("z");
        }
    };
    build_list();
    ASSERT_GE(local_wait_began, 0);
    // Two minutes of waiting for the sysop: a few hundred sleeps, not one a millisecond.
    EXPECT_LT(fake.clock.waits - waits_at_start, 1000);
}

// The local wait for the sysop's key serves the background duties and
// ends with the keyboard: a signal, the time limit or a terminal that is
// gone end the door there as anywhere else.
TEST_F(BasicBbs, LocalWaitEndsTheDoorOnWhatEndsItElsewhere) {
    struct Case {
        const char* name;
        std::function<void(dk::platform::FakePlatform&)> cause;
        int status;
    };
    const Case cases[] = {
        {"SIGTERM", [](dk::platform::FakePlatform& f) { f.process.terminate = true; }, 6},
        {"SIGHUP", [](dk::platform::FakePlatform& f) { f.process.hangup = true; }, 1},
        {"terminal closed", [](dk::platform::FakePlatform& f) { f.keyboard.ended = true; }, 1},
        {"time used up", [](dk::platform::FakePlatform&) { dk::control.minutes_left = 0; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resume_kit();
        dk::control.baud = 0;
        dk::control.minutes_left = 30;
        fake.console.has_terminal = true;
        fake.console.reports.clear();
        fake.keyboard.keys.clear();
        fake.keyboard.ended = false;
        selection.list_end_area = 1;
        int waits_in_local_wait = 0;
        fake.clock.on_wait = [&] {
            if (fake.console.reports.find("Press any key to continue") == std::string::npos) {
                if (fake.keyboard.keys.empty()) fake.keyboard.type("N");   // the archive menu
            } else if (++waits_in_local_wait == 3) {
                c.cause(fake);
            }
        };
        EXPECT_EQ(exit_status([] { build_list(); }), c.status);
        EXPECT_EQ(waits_in_local_wait, 3);
    }
}

TEST_F(BasicBbs, ListFileThatCannotBeCreatedEndsWithTwelve) {
    mkdir("1.TXT");   // a directory where the list belongs
    open_node_log();
    EXPECT_EQ(exit_status([] { build_list(); }), 12);
    EXPECT_NE(fake.console.reports.find("\aError Opening 1.TXT!\a"), std::string::npos);
    EXPECT_EQ(fake.line.sent.find("Error"), std::string::npos);
    EXPECT_NE(node_log().find("ERROR Opening Output File."), std::string::npos);
}

// A disk that fills while the list is written: at the first write, at a
// later one, or halfway through one. The list is neither offered nor
// kept, and the door ends as when it cannot be created.
TEST_F(BasicBbs, ListThatCannotBeWrittenIsNotSentAndEndsWithTwelve) {
    settings.strip_header = 0;
    // Enough for several of the list file's writes.
    std::string big;
    for (int i = 0; i < 60000; ++i) big += entry("F" + std::to_string(i) + ".ZIP", "1", "06-15-93", " filler\r\n");
    dir.write("area1/sffiles.bbs", big);
    for (int nth : {1, 2, 3}) {
        for (bool partial : {false, true}) {
            SCOPED_TRACE("write " + std::to_string(nth) + (partial ? ", half" : ""));
            reset_node_log_state();
            resume_kit();
            fake.files.clear_faults();
            fake.console.reports.clear();
            fake.line.sent.clear();
            selection = ListSelection{};
            selection.list_end_area = 4;
            open_node_log();
            fake.files.fail({.call = dk::platform::FileCall::write, .nth = nth, .error = ENOSPC, .for_good = true,
                             .path_part = "1.TXT", .partial = partial});
            script("CQ");
            EXPECT_EQ(exit_status([] { build_list(); }), 12);
            EXPECT_NE(fake.console.reports.find("\aError Writing 1.TXT!\a"), std::string::npos);
            EXPECT_NE(node_log().find("               ERROR Writing Output File.\r\n"), std::string::npos);
            EXPECT_FALSE(exists("1.TXT")) << "the part written is gone";
            EXPECT_EQ(caller_saw().find("ARCHIVE"), std::string::npos) << "never offered";
            EXPECT_EQ(caller_saw().find("Error"), std::string::npos);
        }
    }
}

// A link or a pipe planted as the list file (or as a look-alike differing
// in case) is never written through and never waited on.
TEST_F(BasicBbs, PlantedListFileIsNotWrittenThrough) {
    dir.write("victim", "precious");
    for (const char* planted : {"link", "pipe"}) {
        SCOPED_TRACE(planted);
        ::unlink(dir.file("1.TXT").c_str());
        if (std::string(planted) == "link")
            ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("1.TXT").c_str()), 0);
        else
            ASSERT_EQ(::mkfifo(dir.file("1.TXT").c_str(), 0644), 0);
        fake.console.reports.clear();
        resume_kit();
        EXPECT_EQ(exit_status([] { build_list(); }), 12);
        EXPECT_NE(fake.console.reports.find("\aError Opening 1.TXT!\a"), std::string::npos);
        EXPECT_EQ(dir.read("victim"), "precious");
    }
    resume_kit();
    ::unlink(dir.file("1.TXT").c_str());
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("1.txt").c_str()), 0);
    build();
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_NE(dir.read("1.TXT").find("Total Number of Downloadable Files"), std::string::npos);
}

// Listings a BBS should never write, each in area 1 of a one-area catalogue.
class BadListing : public DoorTest {
protected:
    std::string build(const std::string& listing) {
        mkdir("A");
        dir.write("A/SFFILES.BBS", listing);
        catalogue({area("Bad", "A\\")});
        selection.list_first_area = 0;
        selection.list_end_area = 1;
        dk::flush_keys();
        fake.line.input.clear();
        script("Q");
        build_list();
        return dir.read("1.TXT");
    }
};

TEST_F(BadListing, NulBytesAreCopiedWithTheirLine) {
    std::string line = entry("NUL.ZIP", "7", "06-15-93", std::string(" a\0b", 4) + "\n");
    EXPECT_EQ(build(dos(line)), dos(line + totals(1, "0,007") +
                                    "\r\nTotal Number of Downloadable Files: 1, Bytes: 0,007"));
}

TEST_F(BadListing, HugeLineIsReadInPiecesOf256) {
    std::string line = "BIG.ZIP     " + std::string(9988, 'x') + "\n";   // 10,001 bytes
    std::string list = build(dos(line));
    // 39 full pieces and the rest; every piece begins like a file name.
    EXPECT_EQ(selection.total_file_count, 40u);
    EXPECT_EQ(list.substr(0, line.size() + 1), dos(line));
}

TEST_F(BadListing, NegativeAndHugeSizes) {
    std::string list = build(dos(entry("NEG.ZIP", "-12", "06-15-93", "\n") +
                                 entry("HUGE.ZIP", "12345678901", "06-15-93", "\n") +
                                 entry("MORE.ZIP", "1,000", "06-15-93", "\n")));
    EXPECT_NE(list.find("Total Bytes: 12,345,679,889"), std::string::npos);
    EXPECT_EQ(selection.total_byte_count, INT64_C(12345679889));
    build(dos(entry("NEG.ZIP", "-12", "06-15-93", "\n")));
    EXPECT_NE(dir.read("1.TXT").find("Total Bytes: -0,012"), std::string::npos);
}

// Long names and sizes past 4 GB as wide entries, among an 8.3 entry and a
// line that only looks wide: every line copied as it stands, each counted
// with its own size and dated by its own date.
TEST_F(BadListing, WideEntriesAreCountedInFullAndDatedByTheirDate) {
    const std::string n13 = "THIRTEEN.CHAR", n200 = std::string(196, 'L') + ".ISO";
    const std::string standard = entry("PKZ204G.EXE", "202,574", "06-15-93", " PKZip 2.04g\n");
    const std::string wide99 = n13 + " 2147483648 12-31-99 Over 2 GB\n";
    const std::string more99 = "\x02" "Its second line\n";
    const std::string wide00 = n200 + " 4294967296 01-02-00 Exactly 4 GiB\n";
    const std::string wide05 = "BIG.ISO 100000000000 06-15-05 A tenth of a TB\x02" "in two lines\n";
    const std::string almost = "ABCDEFGH.ZIP 12345678901 no date\n";   // column 12 blank: standard
    const std::string listing = standard + wide99 + more99 + wide00 + wide05 + almost;
    // 202,574 + 2^31 + 2^32 + 10^11 + 1,234,567,890 (the standard column of the last).
    EXPECT_EQ(build(dos(listing)),
              dos(standard + wide99 + b33 + "Its second line\n" + wide00 + "BIG.ISO 100000000000 06-15-05 A tenth of a TB\n" +
                  b33 + "in two lines\n" + almost + totals(5, "107,677,221,408") +
                  "\r\nTotal Number of Downloadable Files: 5, Bytes: 107,677,221,408"));

    // New files since 01-01-00: the two of this century; the 1999 one goes
    // with its second line, and the look-alike has no year.
    selection = ListSelection{};
    selection.new_files_only = true;
    dk::set_text(selection.start_month, "01");
    dk::set_text(selection.start_day, "01");
    dk::set_text(selection.start_year, "00");
    EXPECT_EQ(build(dos(listing)),
              dos(wide00 + "BIG.ISO 100000000000 06-15-05 A tenth of a TB\n" + b33 + "in two lines\n" +
                  totals(2, "104,294,967,296") + "\r\nTotal Number of Downloadable Files: 2, Bytes: 104,294,967,296"));

    // A size of 20 digits is held at the int64 limit, and so is the total.
    selection = ListSelection{};
    const std::string list = build(dos(n13 + " 99999999999999999999 06-15-93\n" + n13 + " 5 06-15-93\n"));
    EXPECT_NE(list.find("Total Files: 2        Total Bytes: 9,223,372,036,854,775,807\r\n"), std::string::npos);
    EXPECT_EQ(selection.total_byte_count, INT64_MAX);
}

// A line is read 256 bytes at a time: a wide entry is read as one while its
// date ends within the first piece, and by the standard columns after that.
TEST_F(BadListing, WideEntryWhoseDateEndsTheFirstPieceIsStillWide) {
    const std::string fits = std::string(236, 'n') + " 4294967296 01-02-00";   // 256 bytes
    build(dos(fits + " its description\n"));
    EXPECT_EQ(selection.total_file_count, 1u);   // the rest, " its ...", is a piece copied as it stands
    EXPECT_EQ(selection.total_byte_count, INT64_C(4294967296));
    selection = ListSelection{};
    const std::string over = std::string(237, 'n') + " 4294967296 01-02-00";
    build(dos(over + " its description\n"));
    EXPECT_EQ(selection.total_file_count, 2u);   // "0 its description" begins like an entry
    EXPECT_EQ(selection.total_byte_count, 0);
}

TEST_F(BadListing, FirstCharacterDecidesWhatIsAnEntryWhenFiltering) {
    // Every first byte but the ones that end a line or the listing, or mark
    // a continuation: filtered, only lines that may begin a file name stay.
    const std::string marks = "+=[]\\|<>,./?\";:";
    std::string listing, kept;
    int entries = 0;
    for (int c = 1; c < 256; ++c) {
        if (c == '\n' || c == '\r' || c == 0x1A || c == 0x02) continue;
        const std::string line = entry(std::string(1, static_cast<char>(c)) + "X.ZIP", "1", "06-15-93", "\n");
        listing += line;
        if (c > 0x20 && c < 0x7F && marks.find(static_cast<char>(c)) == std::string::npos) {
            kept += line;
            ++entries;
        }
    }
    settings.strip_header = 2;
    EXPECT_EQ(build(dos(listing)), dos(kept + totals(entries, "0,0" + std::to_string(entries)) +
                                       "\r\nTotal Number of Downloadable Files: " +
                                       std::to_string(entries) + ", Bytes: 0,0" + std::to_string(entries)));
}

TEST_F(BadListing, LeaveInTheMiddleOfAScanKeepsEveryLineBeforeTheCut) {
    std::string listing;
    for (int i = 0; i < 300; ++i) listing += entry("F" + std::to_string(1000 + i) + ".ZIP", "1", "06-15-93", " x\n");
    const std::string whole = dos(listing);
    mkdir("A");
    dir.write("A/SFFILES.BBS", whole);
    catalogue({area("Bad", "A\\")});
    selection.list_end_area = 1;
    // The door's own hook, then the list file closed as the end of the
    // process closes it: what the list holds then is what a real exit
    // leaves there.
    dk::control.on_leave = [] {
        leave_door();
        close_list_file();
    };
    fake.line.drop_carrier_after = 100;
    EXPECT_EQ(exit_status([] { build_list(); }), 1);
    const std::string list = dir.read("1.TXT");
    ASSERT_GE(list.size(), 50 * whole.size() / 300) << "well into the listing";
    ASSERT_LT(list.size(), whole.size()) << "cut before its end";
    EXPECT_EQ(whole.compare(0, list.size(), list), 0) << "the listing's lines in order";
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n") << "whole lines only";
}

// The list a listing makes, read and handled a line at a time as the
// scan is described: lines as gets reads them (256 characters at most),
// each by its first byte, markers expanded, the entries counted.
std::string scanned_line_by_line(const std::string& path, const StartDate& start, int* files, std::int64_t* bytes) {
    const std::string marks = "+=[]\\|<>,./?\";:";
    auto expanded = [](const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != 0x02) {
                out += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '\n' && i + 2 == line.size()) {
            } else if (i == 0) {
                out += std::string(33, ' ');
            } else {
                out += "\n" + std::string(33, ' ');
            }
        }
        return out;
    };
    dk::DosFile in;
    EXPECT_TRUE(in.open(path, "r"));
    std::string out;
    bool excluded = false;
    char buf[257];
    std::size_t n = 0;
    while (in.gets(buf, sizeof buf, &n)) {
        const std::string line(buf, n);
        const auto c = static_cast<signed char>(line[0]);
        bool is_entry = false;
        if (c == 0x02) {
            if (!excluded) out += expanded(line);
        } else if (settings.strip_header == 0) {
            if (c < 0 || c == ' ' || c == '\n') out += line;
            else if (c >= 0x21 && c <= 0x7E) is_entry = true;
            else if (!excluded) out += expanded(line);
        } else if (!(c < 0x21 || c == 0x7F || marks.find(static_cast<char>(c)) != std::string::npos)) {
            is_entry = true;
        }
        if (!is_entry) continue;
        if (selection.new_files_only) excluded = entry_older_than_start(line.data(), line.size(), start);
        if (excluded) continue;
        *bytes = add_bytes(*bytes, entry_size(line.data(), line.size()));
        ++*files;
        out += expanded(line);
    }
    return dos(out);
}

TEST_F(BadListing, EveryKindOfLineReadsAsLineByLine) {
    std::mt19937 rng(1995);
    auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[rng() % from.size()]); };
    auto line = [&] {
        switch (rng() % 13) {
        case 0: return pick({"\x02" "Second line of the description.", "\x02", "\x02\x02 two", " \x02 mid"});
        case 1: return pick({" ======== heading ========", "", " ", "=== heading", "\xb0\xb1 box art", "+ plus"});
        case 2: return pick({"\x01 control", "\t tab first", "\x7f del", "\x1b[0m escape", ". dot"});
        case 3: return std::string(200 + rng() % 200, static_cast<char>('A' + rng() % 26));
        case 4: return entry("NUL.ZIP", "7", "06-15-93", std::string(" a\0b", 4));
        case 5: {   // wide entries and look-alikes
            const std::string name(1 + rng() % 60, static_cast<char>('A' + rng() % 26));
            const std::string size = std::to_string(static_cast<std::uint64_t>(rng()) * (1 + rng() % 100000));
            return name + pick({" ", "  "}) + size + pick({" 12-31-99", " 01-01-00", " 06-15-93", " 6-15-93"}) +
                   pick({"", " A long name", "x"});
        }
        default: {
            static const char* const sizes[] = {"1,234", "", "  12", "-5", "99999999999", "202,574", "1 2 3", "x9"};
            char date[16];
            std::snprintf(date, sizeof date, "%02u-%02u-%02u", static_cast<unsigned>(1 + rng() % 12),
                          static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>((88 + rng() % 15) % 100));
            std::string desc = pick({" PKZip 2.04g", " A game\x02for DOS", " ends in a marker\x02", " tab\there"});
            return entry("F" + std::to_string(rng() % 100000) + ".ZIP", sizes[rng() % 8], date, desc);
        }
        }
    };
    for (int round = 0; round < 24; ++round) {
        std::string listing;
        int lines = 1 + static_cast<int>(rng() % 3000);
        // Listings larger than a read in one go: lines across the ends of
        // the stream's buffer.
        if (round == 21 || round == 22) lines = 25000;
        for (int k = 0; k < lines; ++k)
            listing += line() + (rng() % 40 == 0 ? pick({"\n", "\r\r\n", "\rx\r\n"}) : std::string("\r\n"));
        if (lines == 25000) {
            ASSERT_GT(listing.size(), dk::DosFile::bulk_buffer_size);
        }
        if (rng() % 4 == 0) listing += "TAIL.ZIP      1 01-01-95 no line end";
        if (rng() % 6 == 0) listing += "\x1a" "AFTER.ZIP     1\r\n";
        settings.strip_header = static_cast<std::uint8_t>(round % 3);
        selection.total_file_count = 0;
        selection.total_byte_count = 0;
        selection.new_files_only = round % 2 == 1;
        dk::set_text(selection.start_month, "06");
        dk::set_text(selection.start_day, "15");
        dk::set_text(selection.start_year, "93");
        mkdir("A");
        dir.write("A/SFFILES.BBS", listing);
        int files = 0;
        std::int64_t bytes = 0;
        const std::string lines_out = scanned_line_by_line(dir.file("A/SFFILES.BBS"), start_date(), &files, &bytes);
        std::string expected = (settings.strip_header == 1 ? dos(header(1, "Bad")) : "") + lines_out +
                               dos(totals(files, byte_count_text(bytes)));
        if (files > 0)
            expected += dos("\r\nTotal Number of Downloadable Files: " + std::to_string(files) +
                            ", Bytes: " + byte_count_text(bytes));
        const std::string built = build(listing);
        ASSERT_EQ(built.size(), expected.size()) << "round " << round;
        const auto at = static_cast<std::size_t>(std::mismatch(built.begin(), built.end(), expected.begin()).first - built.begin());
        ASSERT_TRUE(built == expected) << "round " << round << ", first difference at " << at << ":\n"
                                       << ::testing::PrintToString(built.substr(at < 80 ? 0 : at - 80, 160)) << "\n"
                                       << ::testing::PrintToString(expected.substr(at < 80 ? 0 : at - 80, 160));
    }
}

TEST_F(BadListing, CtrlZEndsTheListing) {
    std::string list = build("ONE.ZIP       1\r\n\x1aTWO.ZIP       2\r\n");
    EXPECT_EQ(selection.total_file_count, 1u);
    EXPECT_EQ(list.find("TWO.ZIP"), std::string::npos);
}

TEST_F(BadListing, ListingThatIsADirectoryCountsAsMissing) {
    mkdir("A/SFFILES.BBS");
    mkdir("A");
    catalogue({area("Bad", "A\\")});
    selection.list_end_area = 1;
    script("Cx");
    build_list();
    EXPECT_NE(caller_saw().find("ERROR!, [Q]uit or [C]ontinue!"), std::string::npos);
    EXPECT_EQ(dir.read("1.TXT"), "");
    EXPECT_EQ(fake.console.reports, "Listing of file area 1 not opened: A\\SFFILES.BBS (" + dir.path() +
                                        "/A/SFFILES.BBS), not a file.\n");
}

TEST_F(BadListing, DirectoryWithoutBackslashFindsNoListing) {
    mkdir("A");
    dir.write("A/SFFILES.BBS", "ONE.ZIP       1\r\n");
    catalogue({area("Bad", "A")});   // looks for ASFFILES.BBS
    selection.list_end_area = 1;
    script("Cx");
    build_list();
    EXPECT_NE(caller_saw().find("NO files found"), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
