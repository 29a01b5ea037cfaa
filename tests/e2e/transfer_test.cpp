// Downloads end to end: the door runs the shipped dsz, which sends with
// lrzsz over the caller's line, and a real lrzsz receiver on the test's end
// of the line takes the file.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <filesystem>

#include "tests/e2e/download_texts.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;


struct Download {
    char archive;      // archive-menu choice: A (arj) or N (the plain list)
    char protocol;     // X, Y or Z
    char after;        // A, M or Q
    std::vector<std::string> receiver;  // the receiving program, run in the receive dir
};

class Transfer : public ::testing::Test {
protected:
    Transfer() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30",
                           "STRIPHEADER 1"});
        fs::create_directories(receive_dir());
    }
    std::string receive_dir() const { return node.root() + "/received"; }

    // Runs one download up to the end of the transfer; returns the bytes sent
    // (as the door had them before sending) and what the receiver got.
    void download(Caller& caller, const Download& d, std::string& sent, std::string& got) {
        ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
        caller.send("1");
        ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
        caller.send(std::string(1, d.archive));
        ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread();
        std::string file = d.archive == 'A' ? "1.ARJ" : "1.TXT";
        sent = node.read(file);
        ASSERT_FALSE(sent.empty());

        caller.send(std::string(1, d.protocol));
        ASSERT_TRUE(caller.read_until(kAfterQuestion, kStep)) << caller.unread();
        caller.send(std::string(1, d.after));
        ASSERT_TRUE(caller.read_until(kBegin, kStep)) << caller.unread();

        // The line is the receiver's until the transfer ends.
        int status = run_program(d.receiver, receive_dir(), caller.line_fd(),
                                 node.root() + "/receiver.log", kTransfer);
        EXPECT_EQ(status, 0) << read_path(node.root() + "/receiver.log");

        // lrzsz may write the name in lower case; the one file is the download.
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(receive_dir())) files.push_back(e.path());
        ASSERT_EQ(files.size(), 1u);
        std::string name = files[0].filename().string();
        EXPECT_EQ(strcasecmp(name.c_str(), file.c_str()), 0) << name;
        got = read_path(files[0]);
    }

    NodeDir node;
};

TEST_F(Transfer, ZModemPlainListThenBackToTheBbs) {
    Caller caller(node.path());
    std::string sent, got;
    download(caller, {'N', 'Z', 'Q', {"rz"}}, sent, got);
    EXPECT_EQ(got, sent);

    EXPECT_TRUE(caller.read_until("\n\rReturning you to The Keel & Compass BBS...\n\r", kStep))
        << caller.unread();
    EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
    EXPECT_FALSE(node.exists("1.TXT"));
    EXPECT_FALSE(node.exists("1.ARJ"));
    std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("               Choose not to archive file.\r\n"
                       "               ZModem download requested.\r\n"
                       "               User is Returning to the BBS after download.\r\n"),
              std::string::npos)
        << log;
    // The list was sent whole: it ends with its grand total.
    EXPECT_NE(got.find("Total Number of Downloadable Files: 35, Bytes: 14,077,736"),
              std::string::npos);
}

TEST_F(Transfer, YModemArchiveThenAutoLogoff) {
    Caller caller(node.path());
    std::string sent, got;
    download(caller, {'A', 'Y', 'A', {"rb"}}, sent, got);
    EXPECT_EQ(got, sent);

    EXPECT_TRUE(caller.read_until("\n\rGoodbye from The Keel & Compass BBS...\n\r", kStep))
        << caller.unread();
    EXPECT_EQ(caller.wait_exit(kStep), 11);
    EXPECT_FALSE(node.exists("1.TXT"));
    EXPECT_FALSE(node.exists("1.ARJ"));
    std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("               YModem download requested.\r\n"
                       "               Auto logoff after download chosen.\r\n"),
              std::string::npos)
        << log;
}

TEST_F(Transfer, XModemArchiveThenMainMenu) {
    Caller caller(node.path());
    std::string sent, got;
    download(caller, {'A', 'X', 'M', {"rx", "1.ARJ"}}, sent, got);
    // XModem sends whole 128-byte blocks, the last one padded with Ctrl-Z.
    ASSERT_GE(got.size(), sent.size());
    EXPECT_LT(got.size() - sent.size(), 128u);
    EXPECT_EQ(got.substr(0, sent.size()), sent);
    EXPECT_EQ(got.substr(sent.size()), std::string(got.size() - sent.size(), '\x1a'));

    EXPECT_TRUE(caller.read_until("\n\rReturning to Main Menu\n\r", kStep)) << caller.unread();
    EXPECT_TRUE(caller.read_until(kMenuPrompt, kStep)) << caller.unread();
    EXPECT_FALSE(node.exists("1.TXT"));
    EXPECT_FALSE(node.exists("1.ARJ"));
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10);
    std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("               XModem Download Requested.\r\n"
                       "               Returning to main menu after download.\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace dk::testing
