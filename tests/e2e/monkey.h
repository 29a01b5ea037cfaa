// The monkey caller: calls in a row on one node, each typing random keys
// and then hanging up or falling silent until the inactivity timeout ends
// the call. Shared by the test (a short run) and bench_monkey (the long
// one). Every call must end in time with an errorlevel a call can have,
// leave its block in the door log, its drop file written back, no node log,
// no process and no descriptor behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing::proof {

struct MonkeyReport {
    int calls = 0;
    int hang_ups = 0;
    int idle_endings = 0;
    long longest_exit_ms = 0;             // after a hang-up
    std::map<int, int> statuses;          // exit status -> calls
    std::vector<std::string> failures;    // empty when every call was sound
};

class Monkey {
public:
    static constexpr int inactivity_seconds = 2;
    static constexpr int hang_up_bound_ms = 2000;
    // Counted from the last key sent; the door may still be busy with the
    // keys (an archiver run restarts the watch when it ends), so generous.
    static constexpr int idle_bound_ms = (inactivity_seconds + 8) * 1000;

    explicit Monkey(std::uint32_t seed) : rng_(seed) {
        node_.install_sample_bbs();
        std::vector<std::string> cfg = {"LogFileName DOOR.LOG",
                                        "InactivityTimeout " + std::to_string(inactivity_seconds),
                                        "PageDuration 2",
                                        "MaximumDoorTime 30"};   // held back, given back at the end
        for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
            cfg.push_back(std::string(day) + "PagingHours 00:00 00:00");
        node_.write_config(cfg);
    }

    MonkeyReport run(int calls) {
        MonkeyReport report;
        const int fds_before = open_descriptor_count();
        for (int i = 0; i < calls; ++i) {
            one_call(i, report);
            const int fds = open_descriptor_count();
            if (fds > fds_before)
                fail(report, i, "descriptors grew from " + std::to_string(fds_before) + " to " + std::to_string(fds));
            if (report.failures.size() > 20) break;
        }
        return report;
    }

private:
    // Menu keys and answers mostly, with now and then any byte at all.
    std::string random_key() {
        static const std::string common = "123?QPGANZVXYMSNqgpnyc0123456789\r\n\b \r\r";
        std::uint32_t r = rng_() % 100;
        if (r < 85) return std::string(1, common[rng_() % common.size()]);
        if (r < 95) return std::string(1, static_cast<char>(rng_() % 256));
        static const char* const sequences[] = {"\x1b[A", "\x1b[B", "\x1b[1;5H", "\x1b", "\x1b[999999999m",
                                                "\x03", "\x0b", "\x18", "\x1a", "\x7f"};
        return sequences[rng_() % (sizeof sequences / sizeof *sequences)];
    }

    void fail(MonkeyReport& report, int call, const std::string& what) {
        report.failures.push_back("call " + std::to_string(call) + ": " + what);
    }

    void one_call(int call, MonkeyReport& report) {
        node_.write_door_sys(NodeDir::door_sys_lines());
        const std::string log_before = node_.read("DOOR.LOG");
        ++report.calls;

        Caller::Options options;
        options.dir = node_.path();
        Caller door(options);
        if (!door.started()) return fail(report, call, "the door did not start");
        if (!door.read_until("mins)? ", 10000)) return fail(report, call, "no main menu: " + door.unread());

        const int keys = static_cast<int>(rng_() % 201);
        for (int k = 0; k < keys; ++k) {
            door.send(random_key());
            if (rng_() % 4 == 0) door.drain(static_cast<int>(rng_() % 3));
        }

        const bool idle = rng_() % 6 == 0;
        int status = -1;
        if (idle) {
            ++report.idle_endings;
            status = door.wait_exit(idle_bound_ms);
            // A transfer runs with the inactivity watch off; the caller who
            // walked away from one is gone for good: he hangs up.
            if (status < 0 && door.text().find("Begin your download now") != std::string::npos) {
                door.close();
                status = door.wait_exit(hang_up_bound_ms);
            }
            if (status < 0) return fail(report, call, "idle call still running: " + tail(door.text()));
            if (status != 4 && status != 10 && status != 11 && status != 1)
                fail(report, call, "idle call ended with " + std::to_string(status));
        } else {
            ++report.hang_ups;
            door.drain(static_cast<int>(rng_() % 30));
            auto cut = std::chrono::steady_clock::now();
            door.close();
            status = door.wait_exit(10000);
            long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - cut)
                                              .count());
            if (took > report.longest_exit_ms) report.longest_exit_ms = took;
            if (status < 0) return fail(report, call, "door still running after hang-up: " + tail(door.text()));
            if (took > hang_up_bound_ms) fail(report, call, "exit took " + std::to_string(took) + " ms");
            if (status != 1 && status != 10 && status != 11 && status != 4)
                fail(report, call, "hung-up call ended with " + std::to_string(status));
        }
        ++report.statuses[status];
        check_leftovers(report, call, log_before, door);
    }

    void check_leftovers(MonkeyReport& report, int call, const std::string& log_before, const Caller& door) {
        const std::string log = node_.read("DOOR.LOG");
        if (log.compare(0, log_before.size(), log_before) != 0) {
            fail(report, call, "the door log lost what it held");
        } else {
            std::vector<std::string> lines = split_lines(log.substr(log_before.size()));
            int entries = 0, exits = 0;
            for (const auto& l : lines) {
                entries += is_entry_banner(l, "John Smith");
                exits += is_exit_banner(l, "John Smith");
            }
            if (lines.size() < 2 || !is_entry_banner(lines.front(), "John Smith") ||
                !is_exit_banner(lines.back(), "John Smith") || entries != 1 || exits != 1)
                fail(report, call, "not one whole block in the door log:\n" + log.substr(log_before.size()));
        }
        std::string drop = check_door_sys_rewritten(node_.read("DOOR.SYS"));
        if (!drop.empty()) fail(report, call, drop);

        // The BBS's files, the door's log and drop file, the harness's
        // stderr, and the node's list and archives, which a call cut short
        // leaves for the next call on the node to write over.
        static const std::set<std::string> allowed = {"TAVLEN.CFG", "HELP.ASC", "DOOR.SYS", "DOOR.LOG",
                                                      "door.err",   "1.TXT",    "1.ARJ",    "1.ZIP"};
        for (const std::string& name : dir_entries(node_.path()))
            if (!allowed.count(name)) fail(report, call, "left in the node directory: " + name);

        std::vector<int> strays = processes_in(node_.root());
        if (!strays.empty()) fail(report, call, "left running:" + describe(strays));
        kill_all(strays);

        const std::string err = door.stderr_text();
        if (err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos)
            fail(report, call, "the door's stderr:\n" + err);
        node_.write("door.err", "");
    }

    static std::string tail(const std::string& text) {
        return text.size() > 400 ? text.substr(text.size() - 400) : text;
    }

    std::mt19937 rng_;
    NodeDir node_;
};

inline void print_report(const MonkeyReport& r, std::uint32_t seed) {
    std::printf("[monkey] seed %u: %d calls (%d hung up, %d idle), longest exit after hang-up %ld ms\n", seed,
                r.calls, r.hang_ups, r.idle_endings, r.longest_exit_ms);
    std::printf("[monkey] exit statuses:");
    for (const auto& [status, n] : r.statuses) std::printf(" %d x%d", status, n);
    std::printf("\n");
    for (const auto& f : r.failures) std::printf("[monkey] FAILED %s\n", f.c_str());
}

}  // namespace dk::testing::proof
