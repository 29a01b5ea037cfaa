// The PC and ANSI number the eight colours in opposite bit orders: the PC
// blue-first (1 blue, 2 green, 4 red), ANSI red-first (1 red, 2 green,
// 4 blue). Swapping bits 0 and 2 turns either into the other, so one table
// serves both ways.
#pragma once

#include <cstdint>

namespace dk::screen {

inline constexpr std::uint8_t pc_ansi_swap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI colour (the n of 30+n, 40+n and 90+n) of PC colour pc.
constexpr int ansi_colour(int pc) { return pc_ansi_swap[pc & 0x07]; }
// The PC colour of ANSI colour n.
constexpr std::uint8_t pc_colour(int n) { return pc_ansi_swap[n & 0x07]; }

}  // namespace dk::screen
