// A caller's download of the entire list as ARJ by ZModem on a telnet
// terminal (or a raw connection), for the tests of the ways a BBS starts
// the door: byte for byte at the receiver, and the main menu back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/download_texts.h"
#include "tests/support/kit_fixture.h"
#include "tests/support/telnet_terminal.h"

namespace dk::testing {

// From the main menu; node_dir is where the door builds its list, the
// receiver runs in receive_dir (made afresh).
inline void download_list_by_zmodem(Terminal& term, const std::string& node_dir, const std::string& receive_dir) {
    std::filesystem::remove_all(receive_dir);
    std::filesystem::create_directories(receive_dir);
    term.type("1");
    ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
    term.type("A");
    ASSERT_TRUE(term.read_until(kProtocolPrompt, kStep)) << term.unread();
    const std::string sent = read_path(node_dir + "/1.ARJ");
    term.type("Z");
    ASSERT_TRUE(term.read_until(kAfterQuestion, kStep)) << term.unread();
    term.type("M");
    ASSERT_TRUE(term.read_until(kBegin, kStep)) << term.unread();
    const std::string log = receive_dir + "/../receiver.log";
    EXPECT_EQ(term.receive({"rz"}, receive_dir, log, kTransfer), 0) << read_path(log);
    EXPECT_TRUE(read_path(receive_dir + "/1.ARJ") == sent) << "1.ARJ arrived changed";
    EXPECT_TRUE(term.read_until("\n\rReturning to Main Menu\n\r", kStep)) << term.unread();
    EXPECT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
}

}  // namespace dk::testing
