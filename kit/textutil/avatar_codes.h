// AVATAR/0+'s codes: the local emulation draws them and the caller's line
// passes them through untranslated, so both read them from here.
#pragma once

#include <array>
#include <cstdint>

namespace dk::avatar {

inline constexpr std::uint8_t clear_screen = 0x0C;  // ^L: attribute 3, the window cleared
inline constexpr std::uint8_t lead = 0x16;          // ^V and a command
inline constexpr std::uint8_t repeat = 0x19;        // ^Y, a character and a count

// The commands after ^V.
enum Command : std::uint8_t {
    set_attribute = 1,         // the attribute
    blink_on = 2,
    cursor_up = 3,
    cursor_down = 4,
    cursor_left = 5,
    cursor_right = 6,
    clear_to_end_of_line = 7,
    move_cursor = 8,           // row, column
    insert_on = 9,             // until the next command
    scroll_up = 10,            // lines, top, left, bottom, right
    scroll_down = 11,          // lines, top, left, bottom, right
    clear_area = 12,           // attribute, rows, columns
    fill_area = 13,            // attribute, character, rows, columns
    delete_character = 14,
    repeat_pattern = 25,       // pattern length, the pattern, the count
};

namespace detail {
inline constexpr std::array<std::int8_t, 26> argument_counts = [] {
    std::array<std::int8_t, 26> n{};
    n.fill(-1);
    for (auto c : {blink_on, cursor_up, cursor_down, cursor_left, cursor_right, clear_to_end_of_line,
                   insert_on, delete_character})
        n[c] = 0;
    n[set_attribute] = 1;
    n[move_cursor] = 2;
    n[scroll_up] = n[scroll_down] = 5;
    n[clear_area] = 3;
    n[fill_area] = 4;
    n[repeat_pattern] = 1;   // the length; that many bytes and the count follow it
    return n;
}();
}  // namespace detail

// Bytes a command takes after it; -1 for one AVATAR/0+ does not have.
constexpr int argument_bytes(std::uint8_t command) {
    return command < detail::argument_counts.size() ? detail::argument_counts[command] : -1;
}

}  // namespace dk::avatar
