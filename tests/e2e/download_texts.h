// What the door shows a caller on the way to a download, as the download
// tests wait for it, and how long they wait (milliseconds). The prompts
// stop before the caller's minutes, which count down as a test runs.
#pragma once

namespace dk::testing {

constexpr int kStart = 30'000;
constexpr int kStep = 60'000;
constexpr int kTransfer = 120'000;

inline const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (";
inline const char* const kArchivePrompt = "ENTER ARCHIVE TYPE [A N Z V G P Q] (";
inline const char* const kProtocolPrompt = "ENTER PROTOCOL [X Y Z G P Q ] (";
inline const char* const kAfterQuestion =
    "<A>utoLogoff, <M>ain Menu, or <Q>uit to BBS After Download? [A M Q]? ";
inline const char* const kBegin = "Begin your download now....ALT-N to Abort Download\n\r\n\r";

}  // namespace dk::testing
