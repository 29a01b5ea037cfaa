// The POSIX pieces behind the seam, made by posix_platform.cpp's wiring.
// In the kit only code under kit/platform and kit/serial includes this;
// tests and benchmarks make the pieces themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/platform/seam.h"
#include "kit/serial/line_codec.h"

namespace dk::platform::posix {

class PollableLine;

// The lines below take their codec layers (telnet, UTF-8 ...) at each open.
// The caller's connection on standard input and output (the BBS's socket
// or pty). A terminal is put in raw mode and restored at close.
std::unique_ptr<Line> make_stdio_line(std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
                                      const serial::LineLayers& layers = {});
// The same on any pair of descriptors (tests use a socket pair).
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, std::uint16_t receive_buffer,
                                   std::uint16_t transmit_buffer);
// The caller's connection on a descriptor the BBS handed over (a socket,
// or a terminal), both ways; SIGHUP means the caller is gone, as on stdio.
std::unique_ptr<Line> make_handle_line(int fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
                                       const serial::LineLayers& layers = {});
// A serial device (/dev/ttyS0, /dev/ttyUSB0 ...) opened raw with modem
// control: carrier is DCD, DTR is TIOCMBIS/TIOCMBIC.
std::unique_ptr<Line> make_device_line(const std::string& device, std::uint16_t receive_buffer,
                                       std::uint16_t transmit_buffer, const serial::LineLayers& layers = {});
// What the clock's wait and the child runner ask of a line this backend
// made (the lines above register themselves for as long as they live);
// nullptr for any other line, such as a test's fake.
PollableLine* pollable_line(const Line* line);

// The sysop's terminal on in_fd/out_fd, put in raw mode; draws the local
// screen with the diff renderer. With in_fd -1 there is no terminal.
std::unique_ptr<Console> make_terminal_console(int in_fd, int out_fd);
// The sysop's keyboard on the same terminal, decoded into PC key codes.
std::unique_ptr<Keyboard> make_terminal_keyboard(int in_fd);

// --- the sysop's lines (posix_sysop_channel.cpp) ---------------------------
// Whether two descriptors are the same file: the same socket, pipe or
// file, or the same terminal however it was opened (/dev/null is never
// taken for a line).
bool same_open_file(int a, int b);
// A descriptor of our own for writing to what fd is (a pipe, a terminal),
// non-blocking without touching the open file fd shares; -1 when it cannot
// be had (a socket, no /proc).
int reopen_non_blocking(int fd);
// The same against the file at path (a serial device's name).
bool same_file_as_path(int fd, const std::string& path);
// Sends the sysop's lines to standard error, or, when standard error is
// the caller's line, to the sysop log (opened for appending, a regular file
// only; none when it cannot be opened: the lines are dropped).
void route_sysop_lines(bool stderr_is_line, const std::string& sysop_log);
// A line (or message) for the sysop, written without waiting.
void write_sysop_text(std::string_view text);
// The standard error children get: standard error, else the sysop log,
// else /dev/null.
int child_error_fd();

std::unique_ptr<Clock> make_clock();
std::unique_ptr<Process> make_process();

}  // namespace dk::platform::posix
