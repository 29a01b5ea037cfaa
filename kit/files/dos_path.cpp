// A path that is there as written costs one lstat; only a missing one is
// looked for component by component, each directory scanned for the name
// in another case.
#include "kit/files/dos_path.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "kit/platform/seam.h"
#include "kit/textutil/letter_case.h"

namespace dk::dos_path {

namespace {

std::map<char, std::string>& drives() {
    static std::map<char, std::string> map;
    return map;
}

platform::Files& files() { return *platform::current().files; }

bool present(const std::string& path) {
    platform::FileInfo info;
    return files().stat_path(path, info, false).ok();
}

// The first entry of dir whose name equals name but for case, or "". A
// directory that cannot be read matches nothing.
std::string match_in(const std::string& dir, std::string_view name) {
    std::string found;
    files().scan_dir(dir.empty() ? "." : dir, [&](std::string_view entry) {
        if (!same_but_case(entry, name)) return true;
        found.assign(entry);
        return false;
    });
    return found;
}

// The facts about a resolved path, following links; false when it is not there.
bool facts(std::string_view path, platform::FileInfo& info) {
    return files().stat_path(resolve(path), info, true).ok();
}

}  // namespace

void map_drive(char letter, std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    drives()[upper_case(letter)] = std::move(directory);
}

void clear_drives() { drives().clear(); }

namespace {

// A DOS path taken apart: slashes only, the drive turned into where its
// components start (root: "", "/" or a directory), and whether it ended in
// a slash.
struct Parts {
    std::string path;
    std::size_t start = 0;
    std::string root;
    bool trailing_slash = false;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The root, start and trailing slash of a DOS path (either slash).
void find_root(std::string_view p, Parts& parts) {
    std::size_t i = 0;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        const char letter = upper_case(p[0]);
        i = 2;
        const auto it = drives().find(letter);
        if (it != drives().end()) parts.root = it->second.empty() ? "." : it->second;
    }
    if (parts.root.empty() && i < p.size() && is_separator(p[i])) parts.root.assign(1, '/');
    parts.trailing_slash = p.size() > i && is_separator(p.back());
    parts.start = i;
}

Parts split(std::string_view dos) {
    Parts parts;
    std::string& p = parts.path;
    p.assign(dos);
    for (char& c : p)
        if (c == '\\') c = '/';
    find_root(p, parts);
    return parts;
}

// Calls f with each component of parts, empty ones (doubled slashes) left out.
template <class F>
void for_each_component(const Parts& parts, F f) {
    const std::string& p = parts.path;
    std::size_t i = parts.start;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        if (i >= p.size()) break;
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        f(std::string_view(p).substr(i, j - i));
        i = j;
    }
}

// Appends a component to a path built so far ("" for none).
void append(std::string& out, std::string_view name) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
}

void finish(const Parts& parts, std::string& out) {
    if (parts.trailing_slash && !out.empty() && out.back() != '/') out += '/';
}

}  // namespace

// Every path the door opens comes here first: one pass over the path as
// given, without taking it apart.
std::string as_written(std::string_view path) {
    Parts parts;
    find_root(path, parts);
    std::string out = std::move(parts.root);
    out.reserve(out.size() + path.size() + 1);
    std::size_t i = parts.start;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        if (i >= path.size()) break;
        std::size_t j = i;
        while (j < path.size() && !is_separator(path[j])) ++j;
        append(out, path.substr(i, j - i));
        i = j;
    }
    finish(parts, out);
    return out;
}

namespace {

// With keep_last, the last component is not looked up: it stays as written.
std::string look_up(std::string_view path, bool keep_last) {
    // Most paths are there as written. Then one lstat settles it: the
    // kernel walks every component on the way, so each of them is present
    // as written too, and the walk below would give this same path.
    std::string out = as_written(path);
    const bool looked = !out.empty();
    if (looked && present(out)) return out;

    // Component by component; once one is missing the rest cannot match.
    const Parts parts = split(path);
    out = parts.root;
    bool matching = true;
    bool as_written_so_far = true;
    std::size_t left = 0;
    for_each_component(parts, [&](std::string_view) { ++left; });
    for_each_component(parts, [&](std::string_view name) {
        const std::size_t before = out.size();
        append(out, name);
        const bool last = --left == 0;
        if (!matching || (keep_last && last) || name == "." || name == "..") return;
        // The whole path as written was looked at first and is not there.
        const bool known_missing = last && as_written_so_far && looked && !parts.trailing_slash;
        if (!known_missing && present(out)) return;
        const std::string dir = before == 0 ? "." : out.substr(0, before);
        const std::string found = match_in(dir, std::string(name));
        if (found.empty()) {
            matching = false;
        } else {
            out.replace(out.size() - name.size(), name.size(), found);
            as_written_so_far = false;
        }
    });
    finish(parts, out);
    return out;
}

}  // namespace

std::string resolve(std::string_view path) { return look_up(path, false); }

std::string resolve_to_create(std::string_view path) { return look_up(path, true); }

bool is_regular_file(std::string_view path) {
    platform::FileInfo info;
    return facts(path, info) && info.type == platform::FileInfo::Type::regular;
}

bool exists(std::string_view path) {
    platform::FileInfo info;
    return facts(path, info);
}

PathFacts local_facts(const std::string& path) {
    platform::FileInfo info;
    if (!files().stat_path(path, info).ok()) return {};
    PathFacts facts;
    facts.size = info.size;
    facts.kind = info.type == platform::FileInfo::Type::regular     ? PathKind::regular
                 : info.type == platform::FileInfo::Type::directory ? PathKind::directory
                                                                    : PathKind::other;
    return facts;
}

std::int64_t two_second_stamp(std::int64_t t) { return t - (((t % 2) + 2) % 2); }

std::int64_t time_stamp(std::string_view path) {
    platform::FileInfo info;
    if (!facts(path, info)) return -1;
    return two_second_stamp(info.modified);
}

Directory::Directory(std::string_view dos_dir) : dos_dir_(dos_dir) {
    if (!dos_dir_.empty() && !is_separator(dos_dir_.back()) && dos_dir_.back() != ':') dos_dir_ += '\\';
    path_ = dos_dir_.empty() ? std::string() : resolve(dos_dir_);
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    read_ = files()
                .scan_dir(path_.empty() ? "." : path_,
                          [this](std::string_view entry) {
                              names_.emplace_back(entry);
                              return true;
                          })
                .ok();
}

std::string Directory::find(std::string_view name) const {
    if (!read_) {
        std::string path = resolve(dos_dir_ + std::string(name));
        return present(path) ? path : std::string();
    }
    const std::string* match = nullptr;
    for (const std::string& entry : names_) {
        if (entry == name) return path_ + entry;
        if (match == nullptr && same_but_case(entry, name)) match = &entry;
    }
    return match != nullptr ? path_ + *match : std::string();
}

bool Directory::facts(std::string_view name, platform::FileInfo& info, std::string* path) const {
    std::string found = find(name);
    if (found.empty() || !files().stat_path(found, info, true).ok()) return false;
    if (path != nullptr) *path = std::move(found);
    return true;
}

bool remove_file(std::string_view path) { return files().unlink(resolve(path)).ok(); }

std::string open_failure_reason(int error) {
    if (error == EINVAL) return "not a regular file";
    return std::strerror(error);
}

}  // namespace dk::dos_path
