// The door kit's operations, as the program calls them.
//
// Every operation starts the kit first (dk::start) when the program has not.
// Operations do not fail loudly: a failure sets control.error_code and the
// operation returns. Any operation that sends or waits runs dk::poll, which
// may end the door (dk::leave) on carrier loss, time, inactivity or a sysop
// key, so no caller can count on getting control back.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <optional>
#include <string_view>

#include "kit/control.h"

namespace dk {

// --- start and end ---------------------------------------------------------
void start();
// The kit's configuration reader, for control.config_reader: dk::start runs
// it, and it carries the start on once the file is read.
void read_config();
void select_personality();                        // enables the status-line styles
// Ends the door: on_leave, the drop file written back, the line dropped
// when asked, the process ended with the errorlevel. on_leave runs while
// the door ends, when dk::poll serves nothing; it does not call dk::leave.
[[noreturn]] void leave(std::uint8_t errorlevel, bool hang_up);

// --- output and keys -----------------------------------------------------
void print_coded(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprint_coded(const char* format, std::va_list args);
void set_attribute(std::int16_t attribute);
// Reads colour words from text, stopping at its end or at `stop` (0: none).
// Returns the attribute; *end_pos gets the offset where reading stopped.
std::uint8_t parse_colour(std::string_view text, char stop, std::size_t* end_pos = nullptr);
void send_block(const void* bytes, std::uint16_t length, bool echo);
void send_string(const char* text);
void clear_screen();
void go_to(std::int16_t row, std::int16_t col);
void repeat_char(char c, std::uint8_t count);

namespace detail {
// A program asks for a key without waiting once a line of a long job: a
// pass of dk::poll within the clock step of the one before, that left no
// key queued, lets the next few such asks answer "none" at once (a line
// takes well under a microsecond, the clock steps every few ms). A key
// queued and every wait of the kit's take them back.
extern unsigned quiet_key_checks;
constexpr unsigned quiet_key_check_run = 63;
std::uint8_t take_key(bool wait);
}  // namespace detail

// The next key, 0 when none; with wait true, waits for one.
inline std::uint8_t wait_key(bool wait) {
    if (!wait && detail::quiet_key_checks != 0) {
        --detail::quiet_key_checks;
        return 0;
    }
    return detail::take_key(wait);
}

char choose_key(const char* set);
void flush_keys();

// --- background duties -----------------------------------------------------
void poll();
void chat();
// Gives up the time slice: draws the local screen for the sysop, then
// blocks until input (or room for output, with for_output) or the next
// timer the kit cares about (minute, status refresh, inactivity), at most
// max_ms. Never busy-waits.
void idle_wait(bool for_output = false, int max_ms = 1000);

// --- the clock ---------------------------------------------------------------
// The local date and time, and a count of milliseconds that only moves
// forwards (for timing a wait), from the kit's clock.
std::tm local_time();
std::int64_t monotonic_ms();

// --- display files -------------------------------------------------------
bool show_file(const char* name);
// Shows the page-pause prompt; true to stop. May switch *pausing off.
bool page_pause(std::uint8_t* pausing);

// --- child programs and the sysop page -----------------------------------
bool run(const char* command_line);
// The same with the child started in `dir` (empty: the door's directory).
bool run_in(const std::string& dir, const char* command_line);
// The exit status of the last dk::run's child (128 + a signal that ended
// it), as the child reported it; -1 when it did not start.
int run_exit_status();
// Why the program the last dk::run's command line names could not be run
// ("dsz is not found along PATH (...)"), already told to the sysop; empty
// when it could be.
const std::string& run_problem();
void page_sysop();

// --- sysop-only messages -------------------------------------------------
// Text for the sysop alone: the local screen and standard error, never the
// caller's line.
void sysop_message(std::string_view text);
// Where a path the door was given (DOS style, perhaps relative) is on this
// system, from the root: for what the sysop is told.
std::string local_path(std::string_view path);
// A line for the sysop's console alone (not the local screen, not the
// caller), when the node has a console.
void console_report(std::string_view text);
// Waits for a key on the local keyboard and leaves it queued for the next
// prompt; the background duties run while none is waiting (and may end the
// door as anywhere). Returns at once without a sysop terminal, and when
// the keyboard ends or the duties queued a key.
void wait_local_key();

// --- the local screen --------------------------------------------------------
// Where the local screen's cursor is (1-based), which the caller's screen
// follows through dk::go_to.
struct ScreenPosition {
    std::int16_t row;
    std::int16_t col;
};
ScreenPosition local_cursor();
// Clears the local screen's window (the caller's screen is left alone)
// and puts its cursor at row, col.
void clear_local_window(std::int16_t row, std::int16_t col);

// --- the node's console ---------------------------------------------------
// Where the caller is in the door ("main menu", "viewing", ...), for the
// sysop's `tavlen --who`.
void set_activity(const char* activity);
// What an errorlevel of the program's means, for the sysop's line at the
// end of the call (the kit knows its own).
void set_errorlevel_meaning(std::uint8_t errorlevel, const char* meaning);
// `tavlen --attach N` and `tavlen --who`, with the RuntimeDir setting of
// the configuration file at control.config_path; the process's exit status.
int attach_console(int node);
int list_nodes();

// --- the caller's line on this platform ------------------------------------
enum class CallerCharset : std::uint8_t { cp437, utf8 };
// The charset a word names ("CP437", "UTF-8" or "UTF8", in any case).
std::optional<CallerCharset> charset_named(std::string_view word);
// What the program's command line says of the caller's line (unset: the
// configuration file decides). Given before dk::start, it wins over the
// configuration file.
struct LineOptions {
    std::optional<bool> telnet;
    std::optional<CallerCharset> charset;
};
void set_line_options(const LineOptions& options);

// --- the call as the BBS's command line gives it -----------------------------
// Given before dk::start; each wins over what the environment, the
// configuration file and the drop file say.
struct CallOptions {
    std::optional<std::uint16_t> node;   // the node number
    std::string drop_file;               // the drop file, or the directory to look in first
    // The descriptor of the caller's line; -1: stdin/stdout, whatever the
    // drop file names.
    std::optional<int> handle;
};
void set_call_options(const CallOptions& options);

// --- the configuration file ------------------------------------------------
// Why the configuration file would not open (an errno), 0 when it was read.
int config_open_error();

// --- helpers the program and the kit share -------------------------------
void proper_case(char* text);

// --- tests -------------------------------------------------------------------
// Puts every module's state, and the local screen, back to what it is
// before the first start; tests use it between cases.
void reset_kit_for_tests();

}  // namespace dk
