// DOS paths on a Linux file system: drive letters through the DosDrive
// mapping, backslashes, and names matched without regard to case the way
// DOS would find them.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>

#include "kit/textutil/dos_file.h"

namespace dk::dos_path {

namespace {

std::map<char, std::string>& drives() {
    static std::map<char, std::string> map;
    return map;
}

bool present(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of dir whose name equals name but for case, or "".
std::string match_in(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

void map_drive(char letter, std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    drives()[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = std::move(directory);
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

Parts split(std::string_view dos) {
    Parts parts;
    std::string& p = parts.path;
    p.assign(dos);
    for (char& c : p)
        if (c == '\\') c = '/';
    std::size_t i = 0;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        i = 2;
        const auto it = drives().find(letter);
        if (it != drives().end()) parts.root = it->second.empty() ? "." : it->second;
    }
    if (parts.root.empty() && i < p.size() && p[i] == '/') parts.root.assign(1, '/');
    parts.trailing_slash = p.size() > i && p.back() == '/';
    parts.start = i;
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

std::string as_written(std::string_view path) {
    const Parts parts = split(path);
    std::string out = parts.root;
    for_each_component(parts, [&](std::string_view name) { append(out, name); });
    finish(parts, out);
    return out;
}

std::string resolve(std::string_view path, bool for_create) {
    // Without a match a name stays as written: a file being created gets
    // that name, and any other open fails as it would on DOS. So creating
    // and finding differ only in what the caller does next.
    (void)for_create;

    // Most paths are there as written. Then one lstat settles it: the
    // kernel walks every component on the way, so each of them is present
    // as written too, and the walk below would give this same path.
    std::string out = as_written(path);
    if (!out.empty() && present(out)) return out;

    // Component by component; once one is missing the rest cannot match.
    const Parts parts = split(path);
    out = parts.root;
    bool matching = true;
    for_each_component(parts, [&](std::string_view name) {
        const std::size_t before = out.size();
        append(out, name);
        if (!matching || name == "." || name == ".." || present(out)) return;
        const std::string dir = before == 0 ? "." : out.substr(0, before);
        const std::string found = match_in(dir, std::string(name));
        if (found.empty()) {
            matching = false;
        } else {
            out.replace(out.size() - name.size(), name.size(), found);
        }
    });
    finish(parts, out);
    return out;
}

bool is_regular_file(std::string_view path) {
    struct stat st{};
    return ::stat(resolve(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(std::string_view path) {
    struct stat st{};
    return ::stat(resolve(path).c_str(), &st) == 0;
}

std::int64_t time_stamp(std::string_view path) {
    struct stat st{};
    if (::stat(resolve(path).c_str(), &st) != 0) return -1;
    const std::int64_t t = static_cast<std::int64_t>(st.st_mtime);
    return t - (((t % 2) + 2) % 2);
}

bool remove_file(std::string_view path) { return ::unlink(resolve(path).c_str()) == 0; }

}  // namespace dk::dos_path
