// A real terminal for end-to-end tests: a tmux server of the test's own (on
// a socket in a directory the test owns) running one detached 80 x 25
// session. The test types with send-keys and reads the screen with
// capture-pane, as a sysop at that terminal would.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dk::testing {

class TmuxSession {
public:
    // Runs the shell script `body` (sh) in a new session; the script lives
    // in dir as <name>.sh, the server's socket as <name>.tmux.
    TmuxSession(const std::string& dir, const std::string& name, const std::string& body);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }
    std::vector<std::string> screen() const;
    std::string screen_text() const;
    // Waits until the screen holds the text.
    bool wait_for(const std::string& text, int timeout_ms) const;
    template <class Pred>
    bool wait_until(Pred pred, int timeout_ms) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // send-keys with tmux's key names ("F9", "M-h", "Enter", "C-]") ...
    void keys(const std::string& keys) const;
    // ... and plain text typed as it is.
    void type(const std::string& text) const;
    // The sysop closes the terminal: the session and its pty go.
    void close_terminal() const;

private:
    std::string tmux() const;

    std::string socket_;
    bool started_ = false;
};

// Runs a shell command and gives its standard output.
std::string command_output(const std::string& command);
// The number a file holds once something has written it (a script's exit
// status), or -1 after timeout_ms.
int wait_for_number(const std::string& path, int timeout_ms);

}  // namespace dk::testing
