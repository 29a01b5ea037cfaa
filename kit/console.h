// The kit's side of the node's console (console.cpp): what the call is
// doing, what the console was last told, what the end of the call means.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dk {

struct ConsoleState {
    std::string activity = "main menu";            // where the caller is (dk::set_activity)
    std::uint32_t activity_version = 0;            // moves with every new activity
    std::uint32_t published_activity = ~0u;        // what the console was last told
    std::int16_t published_minutes = 0;
    const char* leave_reason = nullptr;            // a more telling meaning of errorlevel ...
    std::uint8_t leave_reason_level = 0;           // ... leave_reason_level
    std::array<std::string, 256> program_meanings; // the meanings the program gave its errorlevels
};

extern ConsoleState console_state;
void reset_console_state();

// What errorlevel means this time, told at the end of the call in place of
// its usual meaning ("ended by a signal" for 6).
void note_leave_reason(const char* reason, std::uint8_t errorlevel);
// Tells the node's console the call's status when it changed.
void publish_status();
// The sysop's line at the end of the call: node, caller, errorlevel and
// what it means.
void report_call_end(std::uint8_t errorlevel);
// Sets the activity for the life of the object, then puts the one before
// back (the page, the chat).
struct ActivityScope {
    explicit ActivityScope(const char* activity);
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
    std::string previous;
};

}  // namespace dk
