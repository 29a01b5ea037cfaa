// The built door over listings with wide entries (names longer than 12
// characters, sizes past 4 GB) beside 8.3 ones: the list's per-area and
// grand totals in full, the archive menu's size of the list, and a
// new-files list dated by each entry's own date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/caller.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;
constexpr int kStep = 60'000;

const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (30 mins)? ";
const char* const kArchivePrompt = "ENTER ARCHIVE TYPE [A N Z V G P Q] (30 mins)? ";

class WideListing : public ::testing::Test {
protected:
    WideListing() {
        node.write_door_sys(NodeDir::door_sys_lines());
        area("images", "Disc Images",
             "debian-12.5.0-amd64-DVD-1.iso 3994091520 02-10-24 Debian 12.5 DVD, first disc\n"
             "\x02" "The second line of its description\n"
             "PKZ204G.EXE    202,574 06-15-93 PKZip 2.04g\n"
             "archive-of-the-whole-board.tar 1099511627776 12-31-99 One TiB\n");
        area("long", "Long Names",
             std::string(200, 'n') + " 4294967296 01-02-00 A name of 200 characters\n"
             "README.TXT        1234 01-01-95 8.3 entry\n");
        std::ofstream(node.bbs_file("WIDE.DAT"), std::ios::binary) << area_file_bytes(areas);
        node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1",
                           "BBSSFFAREA ..\\bbs\\WIDE.DAT"});
    }

    void area(const std::string& dir, const std::string& title, const std::string& listing) {
        std::filesystem::create_directories(node.bbs_file(dir));
        std::ofstream(node.bbs_file(dir + "/SFFILES.BBS"), std::ios::binary) << dos_text(listing);
        AreaRecord a;
        a.title = title;
        a.directory = "..\\bbs\\" + dir + "\\";
        areas.push_back(a);
    }

    NodeDir node;
    std::vector<AreaRecord> areas;
};

// A count with commas every three digits, at least four digits.
std::string grouped(std::uint64_t v) {
    std::string digits = std::to_string(v);
    while (digits.size() < 4) digits = "0" + digits;
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

TEST_F(WideListing, TotalsPastFourGigabytesShownInFull) {
    Caller caller(node.path());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("1");
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    const std::string list = node.read("1.TXT");
    // 3,994,091,520 + 202,574 + 2^40, and 2^32 + 1,234.
    EXPECT_NE(list.find("debian-12.5.0-amd64-DVD-1.iso 3994091520 02-10-24 Debian 12.5 DVD, first disc\r\n" +
                        std::string(33, ' ') + "The second line of its description\r\n"),
              std::string::npos);
    EXPECT_NE(list.find("\r\n\rTotal Files: 3        Total Bytes: 1,103,505,921,870\r\n\r\r\n\r"), std::string::npos)
        << list;
    EXPECT_NE(list.find(std::string(200, 'n') + " 4294967296 01-02-00 A name of 200 characters\r\n"),
              std::string::npos);
    EXPECT_NE(list.find("\r\n\rTotal Files: 2        Total Bytes: 4,294,968,530\r\n\r\r\n\r"), std::string::npos);
    const std::string grand = "\r\r\nTotal Number of Downloadable Files: 5, Bytes: 1,107,800,890,400";
    ASSERT_GE(list.size(), grand.size());
    EXPECT_EQ(list.substr(list.size() - grand.size()), grand);
    // The archive menu gives the list's own size, grouped the same way.
    EXPECT_NE(caller.text().find("1.TXT is " + grouped(list.size()) + " bytes"), std::string::npos)
        << caller.text();
    caller.send("G");
    EXPECT_EQ(caller.wait_exit(kStep), 11);
}

TEST_F(WideListing, NewFilesAreDatedByTheWideEntrysDate) {
    Caller caller(node.path());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("2");
    ASSERT_TRUE(caller.read_until("]:  ", kStep)) << caller.unread();
    caller.send("010100\r");   // new since 1 January 2000
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    const std::string list = node.read("1.TXT");
    EXPECT_NE(list.find("debian-12.5.0-amd64-DVD-1.iso"), std::string::npos);
    EXPECT_EQ(list.find("archive-of-the-whole-board.tar"), std::string::npos);   // 1999
    EXPECT_EQ(list.find("PKZ204G.EXE"), std::string::npos);
    EXPECT_NE(list.find(std::string(200, 'n')), std::string::npos);
    EXPECT_EQ(list.find("README.TXT"), std::string::npos);
    const std::string grand = "\r\r\nTotal Number of Downloadable Files: 2, Bytes: 8,289,058,816";
    ASSERT_GE(list.size(), grand.size());
    EXPECT_EQ(list.substr(list.size() - grand.size()), grand) << list;
    caller.send("G");
    EXPECT_EQ(caller.wait_exit(kStep), 11);
}

}  // namespace
}  // namespace dk::testing
