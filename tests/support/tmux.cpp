/*
 * Drives a private tmux server by building shell commands, one tmux process per action. Each
 * command goes through tmux(), whose socket path ties it to the same server. Waiting is done by
 * polling: the screen is captured again, or the file reopened, until the condition holds or time
 * runs out.
 */
#include "tests/support/tmux.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dk::testing {

namespace {

// Makes text one shell word. A single quote closes the string, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        // A tmux that is gone (the session ended) answers nothing: the
        // test's next look at the screen tells.
    }
}

}  // namespace

std::string command_output(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

int wait_for_number(const std::string& path, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::ifstream in(path);
        int n = 0;
        // A file that is absent or still empty fails the extraction and is tried again. The
        // deadline is checked afterwards, so even a timeout of 0 reads once.
        if (in >> n) return n;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TmuxSession::TmuxSession(const std::string& dir, const std::string& name, const std::string& body)
    : socket_(dir + "/" + name + ".tmux") {
    const std::string script = dir + "/" + name + ".sh";
    // The temporary stream closes at the end of this statement, so the script is written out
    // before tmux starts it.
    std::ofstream(script) << body;
    const std::string command =
        tmux() + " new-session -d -x 80 -y 25 -s t " + quoted("sh " + script) + " >/dev/null 2>&1";
    started_ = std::system(command.c_str()) == 0;
}

TmuxSession::~TmuxSession() { run(tmux() + " kill-server >/dev/null 2>&1"); }

std::string TmuxSession::tmux() const { return "tmux -u -f /dev/null -S " + socket_; }

std::vector<std::string> TmuxSession::screen() const {
    std::vector<std::string> lines;
    std::stringstream s(command_output(tmux() + " capture-pane -p -t t 2>/dev/null"));
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

std::string TmuxSession::screen_text() const {
    std::string all;
    for (const auto& l : screen()) all += l + "\n";
    return all;
}

bool TmuxSession::wait_for(const std::string& text, int timeout_ms) const {
    return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout_ms);
}

void TmuxSession::keys(const std::string& keys) const {
    // The key names are left unquoted so the shell splits them: "F9 Enter" sends two keys.
    run(tmux() + " send-keys -t t " + keys + " >/dev/null 2>&1");
}

void TmuxSession::type(const std::string& text) const {
    // With -l tmux looks up no key names, so "Enter" is typed as five letters.
    run(tmux() + " send-keys -t t -l " + quoted(text) + " >/dev/null 2>&1");
}

void TmuxSession::close_terminal() const { run(tmux() + " kill-session -t t >/dev/null 2>&1"); }

}  // namespace dk::testing
