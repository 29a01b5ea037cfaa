#include "kit/platform/console_protocol.h"

#include <sys/un.h>

#include <cstdio>

#include "kit/textutil/visible_text.h"

namespace dk::platform::console {

namespace {

bool travels_from_console(Kind kind) {
    return kind == Kind::attach || kind == Kind::who || kind == Kind::keys;
}

bool travels_from_door(Kind kind) {
    return kind == Kind::screen || kind == Kind::status || kind == Kind::notice ||
           kind == Kind::shell || kind == Kind::refused;
}

// A text field of the status: no tab or control may split or bend a row.
void append_field(std::string& out, std::string_view text) { append_visible(out, text); }

// Decimal digits only, at most 18 of them (a leading minus for minutes).
std::optional<std::int64_t> number(std::string_view text, bool may_be_negative) {
    bool negative = false;
    if (may_be_negative && !text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // Eighteen digits always fit an int64, so the loop below cannot overflow. A lone minus is
    // empty by now and fails here.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

}  // namespace

std::string encode(Kind kind, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 1);
    out += static_cast<char>(kind);
    out += payload;
    return out;
}

std::optional<Message> decode(std::string_view packet, bool from_console) {
    if (packet.empty() || packet.size() > max_packet) return std::nullopt;
    const auto kind = static_cast<Kind>(packet[0]);
    // A byte that is no Kind at all is in neither list, so it is refused here too.
    if (from_console ? !travels_from_console(kind) : !travels_from_door(kind)) return std::nullopt;
    // The payload is a view into packet, so the caller's buffer must outlive the Message.
    return Message{kind, packet.substr(1)};
}

std::string encode_status(const NodeStatus& status, std::int64_t now) {
    std::string out = std::to_string(status.node);
    out += '\t';
    append_field(out, status.caller);
    out += '\t';
    append_field(out, status.activity);
    out += '\t';
    out += std::to_string(status.minutes_left);
    out += '\t';
    // An unset start, or a clock set back to before it, counts as 0 seconds; decode_status would
    // refuse a negative number.
    const std::int64_t seconds = status.started > 0 && now >= status.started ? now - status.started : 0;
    out += std::to_string(seconds);
    return out;
}

std::optional<StatusRow> decode_status(std::string_view text) {
    std::string_view fields[5];
    std::size_t count = 0;
    while (count < 5) {
        const std::size_t tab = text.find('\t');
        fields[count++] = text.substr(0, tab);
        if (tab == std::string_view::npos) break;
        text.remove_prefix(tab + 1);
        // The fifth field was just taken and a tab still followed it.
        if (count == 5) return std::nullopt;  // a sixth field
    }
    if (count != 5) return std::nullopt;
    const auto node = number(fields[0], false);
    const auto minutes = number(fields[3], true);
    const auto seconds = number(fields[4], false);
    // The ranges are checked before the casts to int below.
    if (!node || !minutes || !seconds || *node > 65535 || *minutes < -32768 || *minutes > 32767)
        return std::nullopt;
    StatusRow row;
    row.node = static_cast<int>(*node);
    // Blanked again on receipt, so a control byte in the packet does not reach the printed row.
    append_field(row.caller, fields[1]);
    append_field(row.activity, fields[2]);
    row.minutes_left = static_cast<int>(*minutes);
    row.seconds_in_door = *seconds;
    return row;
}

std::string who_heading() {
    return "Node  Caller                          Where               Left  In door";
}

std::string who_row(const StatusRow& row) {
    char line[160];
    const std::int64_t s = row.seconds_in_door;
    char in_door[32];
    // 3725 seconds print as 1:02:05, and 125 as 2:05.
    if (s >= 3600)
        std::snprintf(in_door, sizeof in_door, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(in_door, sizeof in_door, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    std::snprintf(line, sizeof line, "%4d  %-30.30s  %-18.18s  %4d  %s", row.node, row.caller.c_str(),
                  row.activity.c_str(), row.minutes_left, in_door);
    return line;
}

std::string runtime_dir(std::string_view setting, const char* xdg_runtime_dir, unsigned uid) {
    if (!setting.empty()) {
        std::string dir(setting);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    // A relative value is ignored, and the /tmp name is used instead.
    if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
        std::string dir = xdg_runtime_dir;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir + (dir == "/" ? "" : "/") + "tavlen";
    }
    return "/tmp/tavlen-" + std::to_string(uid);
}

std::string installation_tag(std::string_view config_dir) {
    // FNV-1a, 64 bits: the same in every process and build.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : config_dir) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(tag, 12);
}

std::string socket_path(std::string_view dir, std::string_view tag, int node) {
    return std::string(dir) + "/node" + std::to_string(node) + "." + std::string(tag);
}

std::string lock_path(std::string_view dir, std::string_view tag, int node) {
    return socket_path(dir, tag, node) + ".lock";
}

bool fits_socket_address(std::string_view path) {
    // Strictly less, which leaves a byte for the terminating null.
    return !path.empty() && path.size() < sizeof(sockaddr_un{}.sun_path);
}

int node_of_entry(std::string_view name, std::string_view tag) {
    if (!name.starts_with("node") || tag.empty() || name.size() < 4 + tag.size() + 1 || !name.ends_with(tag))
        return 0;
    const std::string_view digits = name.substr(4, name.size() - 4 - tag.size() - 1);
    if (name[4 + digits.size()] != '.') return 0;
    const auto n = number(digits, false);
    if (!n || *n < 1 || *n > 65535 || digits[0] == '0') return 0;
    return static_cast<int>(*n);
}

}  // namespace dk::platform::console
