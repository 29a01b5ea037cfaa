// `make serve`'s script as a newcomer uses it: the sample BBS served by
// socat on a port of its own, two callers at once with inetutils telnet
// (`telnet localhost PORT`, as the README says), each on a node of its own,
// one downloading the list by ZModem, and Ctrl-C (SIGINT to the script's process group, as a terminal sends
// it) ending the listener and the door still at its menu.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/download_texts.h"
#include "tests/e2e/list_download.h"
#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"
#include "tests/support/telnet_terminal.h"

namespace dk::testing {
namespace {

// True while something listens on the loopback port (as /proc/net/tcp
// shows it: local address 127.0.0.1, state 0A).
bool listening(int port) {
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
        char local[64], remote[64], state[8];
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %7s", local, remote, state) == 3 &&
            std::string(local) == want && std::string(state) == "0A")
            return true;
    }
    return false;
}

// A port that nothing used a moment ago.
int free_port() {
    Listener probe;
    return probe.port();
}

TEST(Serve, TwoCallersOnNodesOfTheirOwnAndCtrlCEndsIt) {
    TempDir root;
    const std::string serve = root.file("serve");
    // The port is free a moment before socat binds it: another copy of the
    // suite may take it meanwhile, so a listener that could not bind is
    // started again on another.
    Started started;
    int port = 0;
    pid_t server = -1;
    for (int attempt = 0; attempt < 3 && !listening(port); ++attempt) {
        if (server > 0) wait_pid(server, kStep);
        port = free_port();
        const int out = ::open(root.file("serve.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        server = spawn({std::string(TAVLEN_SOURCE_DIR) + "/examples/serve.sh"}, root.path(), {{-1, 0}, {out, 1}},
                       root.file("serve.err"), false,
                       door_environment({{"PORT", std::to_string(port)},
                                         {"SERVE_DIR", serve},
                                         {"TAVLEN_BIN", TAVLEN_BIN_DIR}}));
        ::close(out);
        for (int i = 0; i < 3000 && !listening(port) && wait_pid(server, 0) < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    started.pids.push_back(server);
    ASSERT_TRUE(listening(port)) << read_path(root.file("serve.err"));
    EXPECT_NE(read_path(root.file("serve.err")).find("telnet localhost " + std::to_string(port)), std::string::npos)
        << "the port is printed";

    // Two callers at once, then a third who is still at the menu at Ctrl-C.
    std::vector<std::unique_ptr<Terminal>> terms;
    std::vector<pid_t> clients;
    for (int i = 0; i < 3; ++i) {
        terms.push_back(std::make_unique<Terminal>());
        clients.push_back(start_telnet_client(*terms.back(), root.path(), "localhost", port));
        started.pids.push_back(clients.back());
        if (i == 1) {
            for (auto& term : terms) ASSERT_TRUE(term->read_until(kMenuPrompt, kStart)) << term->unread();
        }
    }
    ASSERT_TRUE(terms[2]->read_until(kMenuPrompt, kStart)) << terms[2]->unread();
    for (int n = 1; n <= 3; ++n) {
        const std::string drop = read_path(serve + "/node" + std::to_string(n) + "/DOOR32.SYS");
        EXPECT_EQ(proof::split_lines(drop).back(), std::to_string(n)) << "node " << n << " has its own node";
    }
    download_list_by_zmodem(*terms[0], serve + "/node1", root.file("received"));
    for (int i = 0; i < 2; ++i) {
        terms[i]->type("Q");
        EXPECT_TRUE(terms[i]->read_until("Returning you to The Keel & Compass BBS...", kStep)) << terms[i]->unread();
        EXPECT_EQ(wait_pid(clients[i], kStep), 0) << "the door closed the connection";
    }
    for (int n = 1; n <= 2; ++n)
        EXPECT_NE(read_path(root.file("serve.err")).find("Node " + std::to_string(n) + ": Guest Caller, errorlevel 10"),
                  std::string::npos)
            << read_path(root.file("serve.err"));

    ASSERT_EQ(::kill(-server, SIGINT), 0);
    EXPECT_GE(wait_pid(server, kStep), 0) << "the listener ends";
    const std::vector<int> left = proof::processes_left_in(root.path(), 5000);
    EXPECT_TRUE(left.empty()) << "left running:" << proof::describe(left);
    proof::kill_all(left);
    EXPECT_FALSE(listening(port));
    EXPECT_EQ(wait_pid(clients[2], kStep), 0) << "the door closed the connection";
    EXPECT_NE(read_path(root.file("serve.err")).find("Node 3: Guest Caller, errorlevel 6"), std::string::npos)
        << read_path(root.file("serve.err"));
    // One door log for every node, with each call's block.
    const std::string log = read_path(serve + "/DOOR.LOG");
    std::size_t exits = 0;
    for (const std::string& line : proof::split_lines(log)) exits += proof::is_exit_banner(line, "Guest Caller");
    EXPECT_EQ(exits, 3u) << log;
}

}  // namespace
}  // namespace dk::testing
