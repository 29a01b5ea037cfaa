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

std::string resolve(std::string_view path, bool for_create) {
    // Without a match a name stays as written: a file being created gets
    // that name, and any other open fails as it would on DOS. So creating
    // and finding differ only in what the caller does next.
    (void)for_create;

    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';

    std::string out;  // the settled prefix: "", "/" or a directory
    std::size_t i = 0;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        i = 2;
        const auto it = drives().find(letter);
        if (it != drives().end()) out = it->second.empty() ? "." : it->second;
    }
    if (out.empty() && i < p.size() && p[i] == '/') out.assign(1, '/');
    const bool trailing_slash = p.size() > i && p.back() == '/';

    // Once a component is missing the rest cannot match.
    bool matching = true;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        if (i >= p.size()) break;
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string name = p.substr(i, j - i);
        i = j;

        const std::string dir = out.empty() ? "." : out;
        const std::string prefix = out.empty() ? "" : out.back() == '/' ? out : out + "/";
        std::string joined = prefix + name;
        if (matching && name != "." && name != ".." && !present(joined)) {
            const std::string found = match_in(dir, name);
            if (found.empty()) {
                matching = false;
            } else {
                joined = prefix + found;
            }
        }
        out = std::move(joined);
    }
    if (trailing_slash && !out.empty() && out.back() != '/') out += '/';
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
