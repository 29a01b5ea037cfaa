#include "areas/areas_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavlen::areas {

namespace {

constexpr std::size_t title_limit = 40;       // the record's title field
constexpr std::size_t directory_limit = 60;   // the record's directory field

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string absolute(const std::string& path, const std::string& base_dir) {
    if (path.empty() || path[0] == '/' || base_dir.empty()) return path;
    return base_dir + (base_dir.back() == '/' ? "" : "/") + path;
}

bool parse_level(const std::string& v, std::uint16_t& out) {
    if (v.empty() || v.size() > 5) return false;
    unsigned long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n > 65535) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
}

bool parse_yes_no(const std::string& v, bool& out) {
    const std::string l = lower(v);
    if (l == "yes" || l == "1" || l == "on" || l == "true") { out = true; return true; }
    if (l == "no" || l == "0" || l == "off" || l == "false") { out = false; return true; }
    return false;
}

// Why a directory cannot serve as an area's files, or "" when it can.
std::string directory_problem(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (::access(path.c_str(), R_OK | X_OK) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    return {};
}

const char* const area_keys[] = {"files", "door-dir", "level", "exact", "extra", "listing",
                                 "order", "subdirs", "retired", "enigma-db", "enigma-tag"};
const char* const global_keys[] = {"area-file", "display-dir", "state-file"};

template <std::size_t N>
bool one_of(const std::string& key, const char* const (&keys)[N]) {
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

}  // namespace

std::string error_text(const std::string& file, const ConfigError& e) {
    if (e.line <= 0) return file + ": " + e.message;
    return file + ":" + std::to_string(e.line) + ": " + e.message;
}

std::vector<ConfigError> parse_areas(const std::string& text, const std::string& base_dir,
                                     AreasConfig& out) {
    std::vector<ConfigError> errors;
    auto fail = [&](int line, std::string message) { errors.push_back({line, std::move(message)}); };
    std::vector<std::vector<std::string>> seen_keys;  // per area, the keys given
    int display_line = 0;

    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        std::size_t gap = line.find_first_of(" \t");
        const std::string key = lower(line.substr(0, gap));
        const std::string value = gap == std::string::npos ? std::string() : trim(line.substr(gap));

        if (key == "area") {
            AreaSetup a;
            a.line = number;
            a.title = value;
            if (value.empty()) fail(number, "area has no title");
            else if (value.size() > title_limit)
                fail(number, "title is " + std::to_string(value.size()) + " characters, at most 40 fit");
            out.areas.push_back(std::move(a));
            seen_keys.emplace_back();
            continue;
        }
        if (one_of(key, global_keys)) {
            if (!out.areas.empty()) {
                fail(number, "'" + key + "' belongs before the first area");
                continue;
            }
            if (value.empty()) { fail(number, "'" + key + "' needs a path"); continue; }
            if (key == "area-file") {
                out.area_file = absolute(value, base_dir);
                const std::size_t slash = out.area_file.rfind('/');
                const std::string why = directory_problem(slash == std::string::npos ? "." : out.area_file.substr(0, slash + 1));
                if (!why.empty()) fail(number, "area-file " + value + ": its directory: " + why);
            }
            else if (key == "state-file") out.state_file = absolute(value, base_dir);
            else {
                out.display_dir = absolute(value, base_dir);
                display_line = number;
                const std::string why = directory_problem(out.display_dir);
                if (!why.empty()) fail(number, "display directory " + value + ": " + why);
            }
            continue;
        }
        if (!one_of(key, area_keys)) {
            fail(number, "unknown key '" + key + "'");
            continue;
        }
        if (out.areas.empty()) {
            fail(number, "'" + key + "' before the first 'area' line");
            continue;
        }
        AreaSetup& a = out.areas.back();
        auto& keys = seen_keys.back();
        bool repeated = false;
        for (const auto& k : keys) repeated = repeated || k == key;
        if (repeated) {
            fail(number, "'" + key + "' given twice for this area");
            continue;
        }
        keys.push_back(key);

        if (key == "files") {
            if (value.empty()) { fail(number, "'files' needs a directory"); continue; }
            a.files_dir = absolute(value, base_dir);
            const std::string why = directory_problem(a.files_dir);
            if (!why.empty()) fail(number, "directory " + value + ": " + why);
        } else if (key == "door-dir") {
            if (value.empty()) { fail(number, "'door-dir' needs a directory"); continue; }
            a.door_dir = value;
            const char last = a.door_dir.back();
            if (last != '/' && last != '\\') a.door_dir += a.door_dir.find('\\') != std::string::npos ? '\\' : '/';
            if (a.door_dir.size() > directory_limit)
                fail(number, "door-dir is " + std::to_string(a.door_dir.size()) +
                                 " characters with its separator, at most 60 fit");
        } else if (key == "level") {
            if (!parse_level(value, a.level)) fail(number, "level '" + value + "' is not a number from 0 to 65535");
        } else if (key == "exact") {
            if (!parse_yes_no(value, a.exact_level)) fail(number, "exact must be yes or no, not '" + value + "'");
        } else if (key == "retired") {
            a.retired = true;
            if (!value.empty() && !parse_yes_no(value, a.retired))
                fail(number, "retired must be yes or no, not '" + value + "'");
        } else if (key == "subdirs") {
            if (!parse_yes_no(value, a.subdirs)) fail(number, "subdirs must be yes or no, not '" + value + "'");
        } else if (key == "extra") {
            std::istringstream levels(value);
            std::string piece;
            int n = 0;
            while (levels >> piece) {
                if (n == 5) { fail(number, "extra takes at most five levels"); break; }
                if (!parse_level(piece, a.extra_levels[n]))
                    fail(number, "extra level '" + piece + "' is not a number from 0 to 65535");
                ++n;
            }
            if (n == 0) fail(number, "extra needs one to five levels");
        } else if (key == "listing") {
            const std::string l = lower(value);
            if (l == "own") a.listing = ListingPlace::own_dir;
            else if (l == "display") a.listing = ListingPlace::display_dir;
            else fail(number, "listing must be own or display, not '" + value + "'");
        } else if (key == "order") {
            const std::string l = lower(value);
            if (l == "name") a.order = EntryOrder::name;
            else if (l == "date") a.order = EntryOrder::date;
            else if (l == "files.bbs") a.order = EntryOrder::files_bbs;
            else fail(number, "order must be name, date or files.bbs, not '" + value + "'");
        } else if (key == "enigma-db") {
            a.enigma_db = absolute(value, base_dir);
            if (::access(a.enigma_db.c_str(), R_OK) != 0)
                fail(number, "ENiGMA database " + value + ": " + std::strerror(errno));
        } else if (key == "enigma-tag") {
            a.enigma_tag = value;
            if (value.empty()) fail(number, "'enigma-tag' needs an area tag");
        }
    }

    // What only the whole block can say.
    bool any_display = false;
    for (std::size_t i = 0; i < out.areas.size(); ++i) {
        AreaSetup& a = out.areas[i];
        const auto& keys = seen_keys[i];
        auto given = [&](const char* k) {
            for (const auto& s : keys)
                if (s == k) return true;
            return false;
        };
        const bool enigma = !a.enigma_db.empty() || !a.enigma_tag.empty();
        if (enigma && (a.enigma_db.empty() || a.enigma_tag.empty()))
            fail(a.line, "an ENiGMA area needs both enigma-db and enigma-tag");
        if (enigma && !a.files_dir.empty()) fail(a.line, "an area takes its files from 'files' or from ENiGMA, not both");
        if (!a.retired && !enigma && !given("files")) fail(a.line, "area '" + a.title + "' has no 'files' directory");
        if (enigma && !given("listing")) a.listing = ListingPlace::display_dir;
        if (enigma && a.listing == ListingPlace::own_dir)
            fail(a.line, "an ENiGMA area's listing goes to the display directory (listing display)");
        if (a.retired) a.listing = ListingPlace::display_dir;
        if (a.door_dir.empty() && !a.files_dir.empty()) {
            std::string dir = a.files_dir;
            if (dir.back() != '/') dir += '/';
            if (dir.size() <= directory_limit) a.door_dir = dir;
            else if (a.listing == ListingPlace::own_dir)
                fail(a.line, "the files path is " + std::to_string(dir.size()) +
                                 " characters, at most 60 fit in the area file: give door-dir (the path as the door sees it) or use listing display");
        }
        any_display = any_display || a.listing == ListingPlace::display_dir;
    }
    if (out.area_file.empty()) fail(0, "no area-file: where SFFAREA.DAT goes (area-file /path/SFFAREA.DAT)");
    if (any_display && out.display_dir.empty() && display_line == 0)
        fail(0, "an area's listing goes to the display directory (listing display, retired or ENiGMA), but there is no display-dir");
    if (!out.display_dir.empty() && out.display_dir.back() != '/') out.display_dir += '/';
    if (out.state_file.empty() && !out.area_file.empty()) {
        const std::size_t slash = out.area_file.rfind('/');
        out.state_file = (slash == std::string::npos ? std::string() : out.area_file.substr(0, slash + 1)) +
                         "tavlen-areas.state";
    }
    return errors;
}

std::vector<ConfigError> load_areas(const std::string& path, AreasConfig& out) {
    out = AreasConfig{};
    out.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{0, std::string("cannot be read (") + std::strerror(errno) + ")"}};
    std::ostringstream text;
    text << in.rdbuf();
    std::string base;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) base = path.substr(0, slash + 1);
    char cwd[4096];
    if (base.empty() || base[0] != '/') {
        if (::getcwd(cwd, sizeof cwd)) base = std::string(cwd) + "/" + base;
    }
    return parse_areas(text.str(), base, out);
}

std::string listing_file(const AreasConfig& config, const AreaSetup& area, std::size_t number) {
    if (area.listing == ListingPlace::display_dir) return config.display_dir + "SFFIlES." + std::to_string(number);
    std::string dir = area.files_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + "SFFILES.BBS";
}

}  // namespace tavlen::areas
