// Running real programs from the tavlen-areas tests: the archivers that
// make the fixtures, sqlite3, and tavlen-areas itself, each with an argv.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavlen::areas::testing {

struct Ran {
    int status = -1;      // exit status, 128 + signal, -1 when it had to be stopped
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv in dir; `as_user` >= 0 runs it under that user and group id.
inline Ran run(const std::vector<std::string>& argv, const std::string& dir, int timeout_s = 120,
               int as_user = -1) {
    char tmpl[] = "/tmp/tavlen-run-XXXXXX";
    const int out_fd = ::mkstemp(tmpl);
    const std::string out_path = tmpl;
    char tmpl2[] = "/tmp/tavlen-run-XXXXXX";
    const int err_fd = ::mkstemp(tmpl2);
    const std::string err_path = tmpl2;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (as_user >= 0 && (::setgid(static_cast<gid_t>(as_user)) != 0 || ::setuid(static_cast<uid_t>(as_user)) != 0))
            ::_exit(125);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Ran r;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (true) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(out_fd);
    ::close(err_fd);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return r;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavlen::areas::testing
