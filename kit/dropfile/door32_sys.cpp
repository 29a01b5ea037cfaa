// DOOR32.SYS: the eleven lines today's BBSs write for a native door. Read
// only: no BBS reads it back, so the door leaves it as it found it.
//
//   1  comm type: 0 local, 1 serial, 2 telnet
//   2  comm or socket handle: a descriptor the door inherited, -1 for none
//   3  speed
//   4  the BBS's software and version (not used)
//   5  the caller's record number
//   6  real name: the caller's name
//   7  alias
//   8  security level
//   9  minutes left
//   10 emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 the most there is
//   11 node number
//
// Lines 1 to 10 must be there; without line 11 the node stays what the kit
// had (TASK, Node or 1). What the format does not carry takes the defaults
// of a custom drop file: "Unknown Location", page pausing on, and a screen
// of 23 lines until the caller's terminal tells its own size. Unlike
// the older formats, an overlong line is cut and its rest skipped rather
// than read as the next line, so a field never slides onto the next one.
//
// Numbers are held to what the fields can mean, since BBSs fill the file
// differently: a comm type other than 0, 1 or 2 is no DOOR32.SYS (the file
// cannot be read); a handle that is no descriptor number is none; a speed
// of 0 in a remote call is the common 38400 (0 would make the call local);
// one BBS writes seconds for minutes, so more than 1440 minutes are 1440;
// security level and record number stop at 0 and 65535 instead of
// wrapping; a node outside 1 to 65535 keeps the node the kit had; an
// emulation the format does not name is ANSI.
//
// The comm type and handle are only kept here; line_choice.cpp decides
// from them where the caller's line is.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"

namespace dk::dropfile {

namespace {

constexpr std::uint32_t speed_when_none = 38400;
constexpr std::int64_t most_minutes = 1440;

// The leading number of a line (blanks skipped, an optional sign, digits),
// held within +-10^15 however many digits follow; none without a digit.
std::optional<std::int64_t> number_in(const std::string& line) {
    constexpr std::int64_t limit = 1'000'000'000'000'000;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = std::min(limit, value * 10 + (line[i] - '0'));
    return negative ? -value : value;
}

std::int64_t clamped(const std::string& line, std::int64_t low, std::int64_t high) {
    return std::clamp<std::int64_t>(number_in(line).value_or(0), low, high);
}

void set_emulation(std::int64_t emulation) {
    control.ansi_mode = emulation != 0 && emulation != 2;
    control.avatar_mode = emulation == 2;
    control.rip_mode = emulation == 3;
}

}  // namespace

bool read_door32_sys(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, false)) return false;
    std::string& line = lines.line;
    auto next = [&]() { return lines.next_whole(line); };

    apply_custom_file_defaults();

    if (!next()) return false;                                     // 1
    const std::optional<std::int64_t> comm = number_in(line);
    if (!comm || *comm < 0 || *comm > 2) return false;
    dropfile_state.door32_comm_type = static_cast<std::int8_t>(*comm);
    if (!next()) return false;                                     // 2
    const std::optional<std::int64_t> handle = number_in(line);
    dropfile_state.door32_handle = handle && *handle >= 0 && *handle <= INT_MAX ? static_cast<int>(*handle) : -1;
    if (!next()) return false;                                     // 3
    const auto speed = static_cast<std::uint32_t>(clamped(line, 0, UINT32_MAX));
    dropfile_state.door32_speed = speed != 0 ? speed : speed_when_none;
    const bool local = dropfile_state.door32_comm_type == 0;
    control.baud = local ? 0 : dropfile_state.door32_speed;
    control.port_number = local ? -1 : 0;
    if (!next()) return false;                                     // 4
    if (!next()) return false;                                     // 5
    control.caller_record_number = static_cast<std::uint16_t>(clamped(line, 0, UINT16_MAX));
    if (!next()) return false;                                     // 6
    const std::string name = name_case(cut(line, 35));
    if (!next()) return false;                                     // 7
    set_text(control.caller_alias, name_case(cut(line, 35)));
    // A BBS of aliases may leave the real name empty.
    if (!name.empty()) set_text(control.caller_name, name);
    else if (control.caller_alias[0] != '\0') set_text(control.caller_name, control.caller_alias);
    if (!next()) return false;                                     // 8
    control.security_level = static_cast<std::uint16_t>(clamped(line, 0, UINT16_MAX));
    if (!next()) return false;                                     // 9
    control.minutes_left = static_cast<std::int16_t>(clamped(line, 0, most_minutes));
    if (!next()) return false;                                     // 10
    const std::int64_t emulation = number_in(line).value_or(0);
    set_emulation(emulation >= 0 && emulation <= 4 ? emulation : 1);
    if (next()) {                                                  // 11, optional
        const std::optional<std::int64_t> node = number_in(line);
        if (node && *node >= 1 && *node <= UINT16_MAX) control.node_number = static_cast<std::uint16_t>(*node);
    }

    control.drop_file_kind = kind_door32_sys;
    return true;
}

int door32_comm_type() { return dropfile_state.door32_comm_type; }
int door32_handle() { return dropfile_state.door32_handle; }
std::uint32_t door32_speed() { return dropfile_state.door32_speed; }

}  // namespace dk::dropfile
