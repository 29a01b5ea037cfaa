// tavlen-areas over a real tree, then the built door's lists of it: the
// counts and byte totals are what the tree holds, long names and big
// files included; and listings rewritten while twenty doors build lists
// reach every list whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/caller.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kStart = 30'000;
constexpr int kStep = 60'000;
const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (30 mins)? ";
const char* const kArchivePrompt = "ENTER ARCHIVE TYPE [A N Z V G P Q] (30 mins)? ";

std::string grouped(std::uint64_t v) {
    std::string digits = std::to_string(v);
    while (digits.size() < 4) digits = "0" + digits;
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

void make_file(const std::string& path, std::uint64_t size, int year) {
    { std::ofstream(path, std::ios::binary) << "x"; }
    fs::resize_file(path, size);   // sparse: the size is what counts
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int tavlen_areas(const std::string& cfg, const std::string& dir) {
    return run_program({std::string(TAVLEN_BIN_DIR) + "/tavlen-areas", "--quiet", cfg}, dir, -1,
                       dir + "/tavlen-areas.err", 60'000);
}

// What the tree holds, by stat: files the listings should name, and bytes.
struct Held {
    std::uint64_t files = 0, bytes = 0, new_files = 0, new_bytes = 0;
};
Held held(const std::vector<std::string>& dirs, std::time_t since) {
    Held h;
    for (const auto& d : dirs)
        for (const auto& e : fs::directory_iterator(d)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.' || name == "SFFILES.BBS" || name == "FILES.BBS" || !e.is_regular_file()) continue;
            struct stat st{};
            ::stat(e.path().c_str(), &st);
            ++h.files;
            h.bytes += static_cast<std::uint64_t>(st.st_size);
            if (st.st_mtime >= since) {
                ++h.new_files;
                h.new_bytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
    return h;
}

std::string build(NodeDir& node, const std::string& choice, const std::string& date = "") {
    Caller caller(node.path());
    EXPECT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send(choice);
    if (!date.empty()) {
        EXPECT_TRUE(caller.read_until("]:  ", kStep)) << caller.unread();
        caller.send(date + "\r");
    }
    EXPECT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    const std::string list = node.read("1.TXT");
    caller.send("G");
    EXPECT_EQ(caller.wait_exit(kStep), 11);
    return list;
}

TEST(AreasToList, TheListCountsWhatTheTreeHolds) {
    NodeDir node;
    const std::string images = node.bbs_file("files/images"), tools = node.bbs_file("files/tools");
    fs::create_directories(images);
    fs::create_directories(tools);
    make_file(images + "/debian-12.5.0-amd64-DVD-1.iso", 3994091520ull, 2024);
    make_file(images + "/whole-board-backup-of-1999.tar", (1ull << 32) + 5, 1999);
    make_file(images + "/" + std::string(200, 'n') + ".img", 2147483648ull, 2001);
    make_file(images + "/DISK1.IMA", 1474560, 1994);
    make_file(tools + "/PKZ204G.EXE", 202574, 1993);
    make_file(tools + "/README.TXT", 0, 2010);
    make_file(tools + "/a file with blanks.txt", 77, 2020);
    { std::ofstream(tools + "/FILES.BBS") << "PKZ204G.EXE PKZIP 2.04g\r\n    Fast, small archiver\r\n"; }
    { std::ofstream(node.bbs_file("AREAS.CFG")) << "area-file SFFAREA.DAT\n"
                                                   "area Disc Images\n  files files/images\n  door-dir ..\\bbs\\files\\images\\\n"
                                                   "area Tools\n  files files/tools\n  door-dir ..\\bbs\\files\\tools\\\n"; }
    ASSERT_EQ(tavlen_areas("AREAS.CFG", node.bbs_file("")), 0) << read_path(node.bbs_file("tavlen-areas.err"));
    node.write_door_sys(NodeDir::door_sys_lines());
    node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1"});

    std::tm y2k{};
    y2k.tm_year = 100;
    y2k.tm_mday = 1;
    y2k.tm_isdst = -1;
    const Held all = held({images, tools}, std::mktime(&y2k));
    const Held in_images = held({images}, 0);
    const Held in_tools = held({tools}, 0);
    ASSERT_EQ(all.files, 7u);

    std::string list = build(node, "1");
    EXPECT_NE(list.find("\r\n\rTotal Files: " + std::to_string(in_images.files) +
                        "        Total Bytes: " + grouped(in_images.bytes) + "\r\n\r\r\n\r"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\r\n\rTotal Files: " + std::to_string(in_tools.files) +
                        "        Total Bytes: " + grouped(in_tools.bytes) + "\r\n\r\r\n\r"),
              std::string::npos);
    EXPECT_NE(list.find(std::string(200, 'n') + ".img 2147483648 06-15-01"), std::string::npos);
    EXPECT_NE(list.find("a_file_with_blanks.txt 77 06-15-20"), std::string::npos);
    EXPECT_NE(list.find("PKZIP 2.04g\r\n" + std::string(33, ' ') + "Fast, small archiver\r\n"), std::string::npos);
    std::string grand = "\r\r\nTotal Number of Downloadable Files: " + std::to_string(all.files) +
                        ", Bytes: " + grouped(all.bytes);
    ASSERT_GE(list.size(), grand.size());
    EXPECT_EQ(list.substr(list.size() - grand.size()), grand);
    EXPECT_GT(all.bytes, 4ull << 30);

    // New since 1 January 2000: by each file's own date.
    list = build(node, "2", "010100");
    grand = "\r\r\nTotal Number of Downloadable Files: " + std::to_string(all.new_files) +
            ", Bytes: " + grouped(all.new_bytes);
    ASSERT_GE(list.size(), grand.size());
    EXPECT_EQ(list.substr(list.size() - grand.size()), grand) << list;
    EXPECT_EQ(list.find("whole-board-backup-of-1999.tar"), std::string::npos);
    EXPECT_EQ(all.new_files, 4u);
}

TEST(AreasToList, ListingsRewrittenWhileTwentyDoorsBuildReachEachListWhole) {
    TempDir shared;
    const std::string bbs = shared.file("bbs");
    const int areas = 3, files = 300;
    std::string cfg = "area-file SFFAREA.DAT\n";
    for (int a = 0; a < areas; ++a) {
        const std::string dir = bbs + "/a" + std::to_string(a);
        fs::create_directories(dir);
        for (int f = 0; f < files; ++f) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04d.ZIP", f);
            std::ofstream(dir + "/" + name) << std::string(static_cast<std::size_t>(f + 1), 'z');
        }
        cfg += "area Area " + std::to_string(a) + "\n  files a" + std::to_string(a) + "\n";
    }
    // Each version gives every file a description naming the version.
    auto version = [&](int v) {
        for (int a = 0; a < areas; ++a) {
            std::ofstream out(bbs + "/a" + std::to_string(a) + "/FILES.BBS");
            for (int f = 0; f < files; ++f) {
                char name[16];
                std::snprintf(name, sizeof name, "F%04d.ZIP", f);
                out << name << " version " << v << " of the description\r\n";
            }
        }
        return tavlen_areas(bbs + "/AREAS.CFG", bbs);
    };
    { std::ofstream(bbs + "/AREAS.CFG") << cfg; }
    ASSERT_EQ(version(0), 0) << read_path(bbs + "/tavlen-areas.err");

    std::vector<std::unique_ptr<NodeDir>> nodes;
    std::vector<std::unique_ptr<Caller>> callers;
    for (int n = 1; n <= 20; ++n) {
        nodes.push_back(std::make_unique<NodeDir>(n));
        auto lines = NodeDir::door_sys_lines();
        nodes.back()->write_door_sys(lines);
        nodes.back()->write_config({"MaximumDoorTime 30", "STRIPHEADER 1", "BBSSFFAREA " + bbs + "/SFFAREA.DAT"});
        callers.push_back(std::make_unique<Caller>(nodes.back()->path()));
    }
    for (auto& c : callers) ASSERT_TRUE(c->read_until(kMenuPrompt, kStart)) << c->stderr_text();

    std::atomic<bool> stop{false};
    std::atomic<int> versions{0};
    std::thread writer([&] {
        for (int v = 1; !stop && v < 200; ++v)
            if (version(v) == 0) ++versions;
    });
    for (auto& c : callers) c->send("1");
    for (auto& c : callers) EXPECT_TRUE(c->read_until(kArchivePrompt, kStep)) << c->unread();
    stop = true;
    writer.join();
    EXPECT_GT(versions.load(), 0);

    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const std::string list = nodes[n]->read("1.TXT");
        // Every area: all 300 entries, all of one version.
        std::size_t at = 0;
        for (int a = 0; a < areas; ++a) {
            const std::size_t head = list.find("File Area Title:  Area " + std::to_string(a), at);
            ASSERT_NE(head, std::string::npos) << "node " << n + 1;
            const std::size_t end = list.find("Total Files: ", head);
            ASSERT_NE(end, std::string::npos);
            const std::string section = list.substr(head, end - head);
            EXPECT_EQ(list.compare(end, 17, "Total Files: 300 "), 0) << "node " << n + 1 << " area " << a;
            const std::size_t first = section.find(" version ");
            ASSERT_NE(first, std::string::npos);
            const std::string tag = section.substr(first, section.find(' ', first + 9) - first);
            std::size_t count = 0;
            for (std::size_t p = section.find(" version "); p != std::string::npos; p = section.find(" version ", p + 1)) {
                ++count;
                EXPECT_EQ(section.compare(p, tag.size() + 1, tag + " "), 0) << "node " << n + 1 << " area " << a;
            }
            EXPECT_EQ(count, 300u) << "node " << n + 1 << " area " << a;
            at = end;
        }
        callers[n]->send("G");
    }
    for (auto& c : callers) EXPECT_EQ(c->wait_exit(kStep), 11);
}

}  // namespace
}  // namespace dk::testing
