// The commands shipped beside the door, run as the door runs them: dsz with
// the caller's line handed over in the environment and a real lrzsz
// receiver at the other end, pkzip with the real zip.
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tests/support/caller.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTransfer = 60'000;

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

class Commands : public ::testing::Test {
protected:
    Commands() {
        fs::create_directories(send_dir());
        fs::create_directories(receive_dir());
    }
    std::string send_dir() const { return dir.file("send"); }
    std::string receive_dir() const { return dir.file("receive"); }
    std::string bin(const char* name) const { return std::string(TAVLEN_BIN_DIR) + "/" + name; }

    // dsz on a socket pair, the line named as the door names it.
    Caller::Options dsz(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {{"DOOR_LINE_FD", "0"}}) {
        Caller::Options o;
        o.dir = send_dir();
        o.program = bin("dsz");
        o.args = std::move(args);
        o.env = std::move(env);
        o.stderr_file = dir.file("dsz.err");
        return o;
    }
    // The one file the receiver wrote (lrzsz may lower its name's case).
    std::string received(const std::string& name) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(receive_dir())) files.push_back(e.path());
        if (files.size() != 1) return "<" + std::to_string(files.size()) + " files>";
        EXPECT_EQ(strcasecmp(files[0].filename().c_str(), name.c_str()), 0) << files[0];
        return read_path(files[0]);
    }

    TempDir dir;
};

struct Protocol {
    const char* word;
    std::vector<std::string> receiver;
    std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(Commands, DszSendsWithEachProtocol) {
    const std::string data = random_bytes(20'000);
    const std::vector<Protocol> protocols = {
        {"sz", {"rz"}, {{"DOOR_LINE_FD", "0"}}},
        {"sb", {"rb"}, {{"DOOR_LINE_FD", "0"}}},
        {"sx", {"rx", "3.ARJ"}, {{"DOOR_LINE_FD", "0"}}},
        // Input and output named apart, as for a line on two descriptors.
        {"sz", {"rz"}, {{"DOOR_LINE_IN", "0"}, {"DOOR_LINE_OUT", "1"}}},
    };
    for (const Protocol& p : protocols) {
        SCOPED_TRACE(std::string(p.word) + " with " + p.env[0].first);
        fs::remove_all(receive_dir());
        fs::create_directories(receive_dir());
        dir.write("send/3.ARJ", data);
        Caller sender(dsz({"port", "1", p.word, "3.ARJ"}, p.env));
        ASSERT_TRUE(sender.started());
        EXPECT_EQ(run_program(p.receiver, receive_dir(), sender.line_fd(), dir.file("rx.err"),
                              kTransfer),
                  0)
            << read_path(dir.file("rx.err"));
        EXPECT_EQ(sender.wait_exit(kTransfer), 0) << sender.stderr_text();
        std::string got = received("3.ARJ");
        if (std::string(p.word) == "sx") {
            // XModem pads its last block with Ctrl-Z.
            ASSERT_GE(got.size(), data.size());
            got.resize(data.size());
        }
        EXPECT_EQ(got, data);
    }
}

TEST_F(Commands, DszPassesTheFileAsOneArgument) {
    // A name that looks like an option, with blanks and a semicolon: no shell
    // sees it and lrzsz takes it as a file.
    const std::string name = "-t 1; touch GOTCHA";
    dir.write("send/" + name, "the list\r\n");
    Caller sender(dsz({"port", "2", "sz", name}));
    EXPECT_EQ(run_program({"rz"}, receive_dir(), sender.line_fd(), dir.file("rx.err"), kTransfer), 0)
        << read_path(dir.file("rx.err"));
    EXPECT_EQ(sender.wait_exit(kTransfer), 0) << sender.stderr_text();
    EXPECT_EQ(received(name), "the list\r\n");
    EXPECT_FALSE(fs::exists(send_dir() + "/GOTCHA"));
}

TEST_F(Commands, DszEndsPromptlyWhenTheSendCannotGoOn) {
    // A missing file: lrzsz cancels at once, and the receiver ends too.
    {
        Caller sender(dsz({"port", "1", "sz", "NOSUCH.ZIP"}));
        EXPECT_NE(run_program({"rz"}, receive_dir(), sender.line_fd(), dir.file("rx.err"), kTransfer),
                  -1);
        int status = sender.wait_exit(kTransfer);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1);
    }
    // A receiver that cancels: CANs end the send. A receiver repeats them
    // until the sender stops, since lrzsz discards input it gets too early.
    dir.write("send/3.TXT", random_bytes(50'000));
    for (const char* word : {"sz", "sb", "sx"}) {
        SCOPED_TRACE(word);
        Caller sender(dsz({"port", "1", word, "3.TXT"}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = -1;
        while (status == -1 && std::chrono::steady_clock::now() < deadline) {
            sender.send(std::string(10, '\x18'));
            status = sender.wait_exit(500);
        }
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "dsz went on after the cancel";
    }
    // The caller hangs up before anything was sent.
    Caller sender(dsz({"port", "1", "sx", "3.TXT"}));
    sender.close();
    int status = sender.wait_exit(kTransfer);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
}

TEST_F(Commands, DszRejectsWhatIsNotItsCommandLine) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"port", "1", "sz"},
        {"port", "1", "sz", "A.ZIP", "B.ZIP"},
        {"com", "1", "sz", "A.ZIP"},
        {"port", "0", "sz", "A.ZIP"},
        {"port", "1x", "sz", "A.ZIP"},
        {"port", "1", "sy", "A.ZIP"},
        {"port", "1", "rz", "A.ZIP"},
        {"port", "1", "sz", ""},
    };
    for (const auto& args : bad) {
        Caller sender(dsz(args));
        EXPECT_EQ(sender.wait_exit(kTransfer), 2) << ::testing::PrintToString(args);
    }
    // Without a line there is nothing to send on.
    for (const auto& env : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"DOOR_LINE_FD", "junk"}}, {{"DOOR_LINE_IN", "0"}}, {{"DOOR_LINE_FD", "77"}}}) {
        Caller sender(dsz({"port", "1", "sz", "A.ZIP"}, env));
        EXPECT_EQ(sender.wait_exit(kTransfer), 2);
        EXPECT_NE(sender.stderr_text().find("no caller's line"), std::string::npos);
    }
}

TEST_F(Commands, PkzipAddsTheFileWithZip) {
    dir.write("send/3.TXT", "first list\r\n");
    dir.write("send/-odd.TXT", "odd name\r\n");
    const std::string err = dir.file("pkzip.err");
    ASSERT_EQ(run_program({bin("pkzip"), "3.ZIP", "3.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    // A second call adds to the same archive, as PKZIP does; names that
    // look like options stay names.
    ASSERT_EQ(run_program({bin("pkzip"), "3.ZIP", "-odd.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    ASSERT_EQ(run_program({bin("pkzip"), "-x.ZIP", "3.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    EXPECT_TRUE(fs::exists(send_dir() + "/-x.ZIP"));

    ASSERT_EQ(run_program({"unzip", "-o", send_dir() + "/3.ZIP"}, receive_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    EXPECT_EQ(read_path(receive_dir() + "/3.TXT"), "first list\r\n");
    EXPECT_EQ(read_path(receive_dir() + "/-odd.TXT"), "odd name\r\n");

    // zip's own status comes back: nothing to add is its 12.
    EXPECT_EQ(run_program({bin("pkzip"), "4.ZIP", "NOSUCH.TXT"}, send_dir(), -1, err, kTransfer), 12);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {bin("pkzip")}, {bin("pkzip"), "3.ZIP"}, {bin("pkzip"), "3.ZIP", "3.TXT", "x"},
             {bin("pkzip"), "", "3.TXT"}}) {
        EXPECT_EQ(run_program(args, send_dir(), -1, err, kTransfer), 2);
    }
}

}  // namespace
}  // namespace dk::testing
