#include "door/command_line.h"

#include <cctype>
#include <string_view>

namespace tavlen {

namespace {

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool set_telnet(CommandLine& c, std::string_view) {
    c.line.telnet = true;
    return true;
}

bool set_charset(CommandLine& c, std::string_view value) {
    const std::string word = lower_case(value);
    if (word == "cp437") c.line.charset = dk::CallerCharset::cp437;
    else if (word == "utf-8" || word == "utf8") c.line.charset = dk::CallerCharset::utf8;
    else return false;
    return true;
}

// A node number: 1 to 65535, digits only.
bool set_attach(CommandLine& c, std::string_view value) {
    if (value.empty() || value.size() > 5) return false;
    int n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return false;
        n = n * 10 + (ch - '0');
    }
    if (n < 1 || n > 65535) return false;
    c.mode = CommandLine::Mode::attach;
    c.attach_node = n;
    return true;
}

bool set_who(CommandLine& c, std::string_view) {
    c.mode = CommandLine::Mode::who;
    return true;
}

struct Option {
    const char* name;        // "--name"; given as "--name VALUE" or "--name=VALUE"
    const char* value;       // what the value is, for the usage; nullptr: none taken
    const char* help;
    bool (*apply)(CommandLine&, std::string_view value);
};

constexpr Option options[] = {
    {"--telnet", nullptr, "the caller's line speaks telnet (the door negotiates it)", set_telnet},
    {"--charset", "cp437|utf-8", "the character set of the caller's terminal", set_charset},
    {"--attach", "NODE", "the sysop's console on node NODE's running door", set_attach},
    {"--who", nullptr, "what every running node's caller is doing", set_who},
};

const Option* find_option(std::string_view name) {
    for (const Option& o : options)
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

bool read_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error) {
    bool config_given = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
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
        const std::size_t equals = arg.find('=');
        const Option* option = find_option(arg.substr(0, equals));
        if (option == nullptr) {
            error = "unknown option " + std::string(arg);
            return false;
        }
        std::string_view value;
        if (option->value != nullptr) {
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                value = argv[++i];
            } else {
                error = std::string(option->name) + " needs " + option->value;
                return false;
            }
        } else if (equals != std::string_view::npos) {
            error = std::string(option->name) + " takes no value";
            return false;
        }
        if (!option->apply(out, value)) {
            error = std::string(option->name) + " takes " + option->value + ", not " + std::string(value);
            return false;
        }
    }
    return true;
}

std::string usage_text() {
    std::string text = "usage: tavlen [CONFIG]";
    for (const Option& o : options) {
        text += " [";
        text += o.name;
        if (o.value != nullptr) text += std::string(" ") + o.value;
        text += "]";
    }
    text += "\n  CONFIG  the configuration file (default TAVLEN.CFG)\n";
    for (const Option& o : options) {
        std::string left = o.name;
        if (o.value != nullptr) left += std::string(" ") + o.value;
        text += "  " + left + std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') + o.help + "\n";
    }
    return text;
}

}  // namespace tavlen
