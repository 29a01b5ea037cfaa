// Checks shared by the fault tests (hang-up matrix, many nodes, monkey
// caller): what a call must leave behind however it ended.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller.h"

namespace dk::testing::proof {

// A listing of `lines` file entries, DOS text, for scans and transfers that
// last long enough to be interrupted.
inline std::string large_listing(int lines) {
    std::string out;
    out.reserve(static_cast<std::size_t>(lines) * 72);
    char line[128];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%-12s%11s%02d-%02d-%02d  Generated entry %06d of the long listing\r\n",
                      ("F" + std::to_string(i) + ".ZIP").c_str(), "12,345", 1 + i % 12, 1 + i % 28,
                      90 + i % 10, i);
        out += line;
    }
    return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline bool is_entry_banner(const std::string& line, const std::string& name) {
    static const std::regex times(R"( At \d\d:\d\d:\d\d on \d\d-\d\d-\d{4}\.$)");
    return line.rfind("         TAVLEN - " + name + " Entered At ", 0) == 0 &&
           std::regex_search(line, times);
}

inline bool is_exit_banner(const std::string& line, const std::string& name) {
    static const std::regex times(R"( At \d\d:\d\d:\d\d on \d\d-\d\d-\d{4}\.$)");
    return line.rfind("         TAVLEN - " + name + "  Exited At ", 0) == 0 &&
           std::regex_search(line, times);
}

// Empty when `log` is exactly one call's block: the entry banner, these
// events, the exit banner; otherwise what is wrong.
inline std::string check_one_block(const std::string& log, const std::string& name,
                                   const std::vector<std::string>& events) {
    std::vector<std::string> lines = split_lines(log);
    std::ostringstream why;
    if (lines.size() != events.size() + 2) {
        why << "expected " << events.size() + 2 << " lines, got " << lines.size() << ":\n" << log;
        return why.str();
    }
    if (!is_entry_banner(lines.front(), name)) why << "bad entry banner: " << lines.front() << "\n";
    if (!is_exit_banner(lines.back(), name)) why << "bad exit banner: " << lines.back() << "\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        // An event ending in "..." stands for any line that begins so.
        const bool prefix = events[i].ends_with("...");
        std::string want = "               " + (prefix ? events[i].substr(0, events[i].size() - 3) : events[i] + ".");
        if (prefix ? lines[i + 1].rfind(want, 0) != 0 : lines[i + 1] != want) why << "line " << i + 2 << ": '" << lines[i + 1] << "' is not '" << want << "'\n";
    }
    return why.str();
}

// Empty when the DOOR.SYS the door got has been written back by it: line
// 18 (seconds left, 9999 as the test wrote it) now follows line 19, and
// line 19 gives back the minutes the caller came with (`minutes_given`,
// line 19 as the test wrote it) less at most `minutes_used` for the call's
// own length, so minutes held back or lost on the way show.
inline std::string check_door_sys_rewritten(const std::string& text, int minutes_given = 60, int minutes_used = 2) {
    std::vector<std::string> lines = split_lines(text);
    if (lines.size() != 52) return "DOOR.SYS has " + std::to_string(lines.size()) + " lines";
    if (lines[17] == "9999") return "DOOR.SYS was not rewritten (line 18 still 9999)";
    int seconds = 0, minutes = 0;
    try {
        seconds = std::stoi(lines[17]);
        minutes = std::stoi(lines[18]);
    } catch (...) {
        return "DOOR.SYS line 18/19 not numbers: " + lines[17] + " " + lines[18];
    }
    if (seconds != minutes * 60) return "DOOR.SYS line 18 " + lines[17] + " does not match line 19 " + lines[18];
    if (minutes > minutes_given || minutes < minutes_given - minutes_used)
        return "DOOR.SYS line 19 gives " + lines[18] + " minutes left, not " + std::to_string(minutes_given) +
               " less at most " + std::to_string(minutes_used);
    return {};
}

inline std::set<std::string> dir_entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        ::closedir(d);
    }
    return names;
}

inline int open_descriptor_count() { return static_cast<int>(dir_entries("/proc/self/fd").size()); }

// Processes still running in `dir` (a door, or a program it started,
// left behind: they all start in the node directory).
inline std::vector<int> processes_in(const std::string& dir) {
    std::vector<int> found;
    std::error_code ec;
    const std::string want = std::filesystem::canonical(dir, ec).string();
    for (const std::string& entry : dir_entries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[4096];
        ssize_t n = ::readlink(("/proc/" + entry + "/cwd").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;  // gone, or a zombie
        target[n] = '\0';
        std::string cwd = target;
        if (cwd == want || cwd.rfind(want + "/", 0) == 0) found.push_back(std::stoi(entry));
    }
    return found;
}

// What processes_in(dir) still finds after waiting up to `timeout_ms` for
// them to end (at once when none is left).
inline std::vector<int> processes_left_in(const std::string& dir, int timeout_ms) {
    std::vector<int> left = processes_in(dir);
    for (int waited = 0; waited < timeout_ms && !left.empty(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = processes_in(dir);
    }
    return left;
}

inline std::string describe(const std::vector<int>& pids) {
    std::string out;
    for (int pid : pids) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        out += " " + std::to_string(pid) + ":" + name;
    }
    return out;
}

// Kills what processes_in() found, so one failure does not spill into the
// next case.
inline void kill_all(const std::vector<int>& pids) {
    for (int pid : pids) ::kill(pid, SIGKILL);
}

}  // namespace dk::testing::proof
