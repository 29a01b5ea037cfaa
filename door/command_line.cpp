#include "door/command_line.h"

#include <climits>
#include <optional>
#include <string_view>


namespace tavlen {

namespace {

bool set_telnet(CommandLine& c, std::string_view) {
    c.line.telnet = true;
    return true;
}

bool set_no_telnet(CommandLine& c, std::string_view) {
    c.line.telnet = false;
    return true;
}

bool set_charset(CommandLine& c, std::string_view value) {
    c.line.charset = dk::charset_named(value);
    return c.line.charset.has_value();
}

// Digits only, at most `limit`.
std::optional<long long> whole_number(std::string_view value, long long limit) {
    // Ten digits are enough for INT_MAX (2147483647) and keep n at 9999999999 or below, far from
    // overflow, before the limit is tested. Leading zeros count towards the ten.
    if (value.empty() || value.size() > 10) return std::nullopt;
    long long n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + (ch - '0');
    }
    if (n > limit) return std::nullopt;
    return n;
}

// A node number: 1 to 65535.
std::optional<std::uint16_t> node_number(std::string_view value) {
    const std::optional<long long> n = whole_number(value, 65535);
    // whole_number lets 0 through, so the lower bound is tested here.
    if (!n || *n < 1) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

bool set_attach(CommandLine& c, std::string_view value) {
    const std::optional<std::uint16_t> n = node_number(value);
    if (!n) return false;
    // Both fields are set only once the number is good, so a refused value leaves the mode as it
    // was.
    c.mode = CommandLine::Mode::attach;
    c.attach_node = *n;
    return true;
}

bool set_node(CommandLine& c, std::string_view value) {
    c.call.node = node_number(value);
    return c.call.node.has_value();
}

bool set_drop_file(CommandLine& c, std::string_view value) {
    if (value.empty()) return false;
    c.call.drop_file = std::string(value);
    return true;
}

// A descriptor number, or -1 for stdin/stdout.
bool set_handle(CommandLine& c, std::string_view value) {
    // whole_number takes digits only, so this one negative value is matched as text; -2 is
    // refused.
    if (value == "-1") {
        c.call.handle = -1;
        return true;
    }
    const std::optional<long long> fd = whole_number(value, INT_MAX);
    if (fd) c.call.handle = static_cast<int>(*fd);
    return fd.has_value();
}

bool set_help(CommandLine& c, std::string_view) {
    c.mode = CommandLine::Mode::help;
    return true;
}

bool set_version(CommandLine& c, std::string_view) {
    c.mode = CommandLine::Mode::version;
    return true;
}

bool set_who(CommandLine& c, std::string_view) {
    c.mode = CommandLine::Mode::who;
    return true;
}

// An apply that goes with a null value must not fail: read_command_line appends value to its
// message when apply returns false.
struct Option {
    const char* letter;      // "-X" (nullptr: none), given as "-X VALUE"
    const char* name;        // "--name"; given as "--name VALUE" or "--name=VALUE"
    const char* value;       // what the value is, for the usage; nullptr: none taken
    const char* help;
    bool (*apply)(CommandLine&, std::string_view value);
};

constexpr Option options[] = {
    {"-N", "--node", "NODE", "the node number (wins over TASK, Node and the drop file)", set_node},
    {"-D", "--dropfile", "DROPFILE", "the drop file, or the directory to look for it in first", set_drop_file},
    {"-H", "--handle", "HANDLE",
     "the caller's connection: the inherited descriptor HANDLE (-1: standard input and output)", set_handle},
    {nullptr, "--telnet", nullptr, "the caller's line speaks telnet (the door negotiates it)", set_telnet},
    {nullptr, "--no-telnet", nullptr, "the caller's line carries plain bytes (the BBS speaks telnet)", set_no_telnet},
    {nullptr, "--charset", "cp437|utf-8", "the character set of the caller's terminal", set_charset},
    {nullptr, "--attach", "NODE", "the sysop's console on node NODE's running door", set_attach},
    {nullptr, "--who", nullptr, "what every running node's caller is doing", set_who},
    {"-h", "--help", nullptr, "this text", set_help},
    {nullptr, "--version", nullptr, "the version, and the commit built from", set_version},
};

const Option* find_option(std::string_view name) {
    for (const Option& o : options)
        if (name == o.name || (o.letter != nullptr && name == o.letter)) return &o;
    return nullptr;
}

}  // namespace

// On false, out keeps what the options before the bad one set.
bool read_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error) {
    bool config_given = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        // A lone "-" and an empty argument count as plain, and so does everything after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            // Later plain arguments are left alone, as they always were.
            if (!config_given) out.config_path = std::string(arg);
            config_given = true;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "=VALUE" goes with a long name only.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        // In --node=5 equals is 6 and the name is --node. Without a "=" it is npos and substr
        // takes the whole argument; -N=5 is looked up whole too, and is unknown.
        const std::string_view name = arg.substr(0, equals);
        const Option* option = find_option(name);
        if (option == nullptr) {
            error = "unknown option " + std::string(arg);
            return false;
        }
        std::string_view value;
        if (option->value != nullptr) {
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                // The next argument is taken even when it starts with a dash, which is what lets
                // -H -1 through; the increment keeps the loop from reading it again as an option.
                value = argv[++i];
            } else {
                error = std::string(name) + " needs " + option->value;
                return false;
            }
        } else if (equals != std::string_view::npos) {
            error = std::string(name) + " takes no value";
            return false;
        }
        if (!option->apply(out, value)) {
            error = std::string(name) + " takes " + option->value + ", not " + std::string(value);
            return false;
        }
    }
    return true;
}

std::string usage_text() {
    auto form = [](const Option& o, const char* between) {
        std::string f = o.letter != nullptr ? std::string(o.letter) + between : "";
        f += o.name;
        if (o.value != nullptr) f += std::string(" ") + o.value;
        return f;
    };
    std::string text = "usage: tavlen [CONFIG]";
    for (const Option& o : options) text += " [" + form(o, "|") + "]";
    text += "\n  CONFIG  the configuration file (default TAVLEN.CFG)\n";
    for (const Option& o : options) {
        const std::string left = form(o, ", ");
        // "-N, --node NODE" is 15 characters and gets 15 blanks. The test keeps the unsigned
        // subtraction from wrapping: a left part of 30 or more gets one blank.
        text += "  " + left + std::string(left.size() < 30 ? 30 - left.size() : 1, ' ') + o.help + "\n";
    }
    return text;
}

}  // namespace tavlen
