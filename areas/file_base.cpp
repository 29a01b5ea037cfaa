#include "areas/file_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "areas/descriptions.h"

namespace tavlen::areas {

namespace {

// A FILES.BBS or DESCRIPT.ION bigger than this is not a description file.
constexpr std::size_t description_file_limit = 16 * 1024 * 1024;

std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool under(const std::string& path, const std::string& base) {
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            path[base.size()] == '/');
}

std::string canonical(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return {};
    std::string out = r;
    std::free(r);
    return out;
}

bool listing_name_of_ours(const std::string& name) {
    return name.empty() || name[0] == '.' || upper_ascii(name).compare(0, 8, "SFFILES.") == 0;
}

std::vector<std::string> kept_names(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(), listing_name_of_ours), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

struct Walk {
    const AreaSetup& area;
    ArchiveCache& cache;
    FileSeen seen;
    void* context;
    std::string base;                                   // the area's directory, resolved
    std::set<std::pair<dev_t, ino_t>> visited;          // directories walked (loops)
    ScanResult result;

    // Reads one description file named in the directory, stamping it.
    bool read_source(const std::string& path, DescriptionFile& into, bool files_bbs) {
        std::string text, why;
        result.stamps.push_back(file_stamp(path));
        if (!read_small_file(path, description_file_limit, text, why)) {
            result.warnings.push_back(path + ": cannot be read for descriptions (" + why + ")");
            return false;
        }
        into = files_bbs ? parse_files_bbs(text) : parse_descript_ion(text);
        return true;
    }

    std::string archive_text(const std::string& path, const struct stat& st, bool& opened) {
        opened = false;
        const ArchiveKind kind = archive_kind(path);
        if (kind == ArchiveKind::none) return {};
        const ArchiveKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                             static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim)};
        cache.used[key] = true;
        if (auto it = cache.known.find(key); it != cache.known.end()) return it->second;
        std::string text, why;
        opened = true;
        ++result.archives_opened;
        if (!archive_description(path, kind, text, why)) {
            result.warnings.push_back(path + ": no description read from the archive (" + why + ")");
            if (::access(path.c_str(), R_OK) != 0) return {};  // perhaps readable next time
        }
        cache.known[key] = text;
        cache.changed = true;
        return text;
    }

    bool walk(const std::string& dir, bool top) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat dst{};
        if (fd < 0 || ::fstat(fd, &dst) != 0) {
            const std::string why = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            if (top) result.error = dir + ": cannot be read (" + why + ")";
            else result.error = dir + ": sub-directory cannot be read (" + why + ")";
            return false;
        }
        if (!visited.insert({dst.st_dev, dst.st_ino}).second) {
            ::close(fd);
            return true;
        }
        result.stamps.push_back({'D', dir, ns(dst.st_mtim), ns(dst.st_ctim)});
        DIR* d = ::fdopendir(fd);
        if (d == nullptr) {
            result.error = dir + ": cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            return false;
        }
        std::vector<std::string> names;
        errno = 0;
        while (dirent* de = ::readdir(d)) names.emplace_back(de->d_name);
        if (errno != 0) {
            result.error = dir + ": cannot be read to its end (" + std::strerror(errno) + ")";
            ::closedir(d);
            return false;
        }
        if (top) result.top_names = kept_names(names);

        // The description files: FILES.BBS and DESCRIPT.ION in any case,
        // the upper-case one first when both are there.
        std::string files_bbs, descript_ion;
        for (const auto& n : names) {
            const std::string u = upper_ascii(n);
            if (u == "FILES.BBS" && (files_bbs.empty() || n == "FILES.BBS")) files_bbs = n;
            if (u == "DESCRIPT.ION" && (descript_ion.empty() || n == "DESCRIPT.ION")) descript_ion = n;
        }
        DescriptionFile from_files_bbs, from_descript_ion;
        if (!files_bbs.empty()) read_source(dir + "/" + files_bbs, from_files_bbs, true);
        if (!descript_ion.empty()) read_source(dir + "/" + descript_ion, from_descript_ion, false);

        std::vector<std::string> subdirs;
        for (const auto& name : names) {
            // Listings (SFFILES.BBS, or SFFIlES.<n> where the display
            // directory is an area's too) and description files are no downloads.
            if (listing_name_of_ours(name)) continue;
            const std::string u = upper_ascii(name);
            if (u == "FILES.BBS" || u == "DESCRIPT.ION") continue;
            const std::string path = dir + "/" + name;
            struct stat st{};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                result.warnings.push_back(path + ": left out (" + std::strerror(errno) + ")");
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                const std::string target = canonical(path);
                if (target.empty()) {
                    result.warnings.push_back(path + ": symbolic link left out (" + std::strerror(errno) + ")");
                    continue;
                }
                if (!under(target, base)) continue;  // leads out of the area
                if (::stat(target.c_str(), &st) != 0) continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (area.subdirs) subdirs.push_back(path);
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;  // a pipe, socket or device is no download

            Entry e;
            e.name = listing_name(name);
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
            e.files_bbs_index = from_files_bbs.index_of(name);
            const std::string* text = from_files_bbs.find(name);
            if (text == nullptr || text->empty()) text = from_descript_ion.find(name);
            bool opened = false;
            std::string inside;
            if (text == nullptr || text->empty()) {
                inside = archive_text(path, st, opened);
                text = &inside;
            }
            e.description = description_lines(*text);
            if (e.files_bbs_index != static_cast<std::size_t>(-1) && !top) e.files_bbs_index += 1u << 20;
            if (format_entry(e).empty()) {
                result.warnings.push_back(path + ": name too long for a listing line, left out");
                continue;
            }
            result.entries.push_back(std::move(e));
            if (seen != nullptr) seen(context, opened);
        }
        ::closedir(d);
        for (const auto& s : subdirs)
            if (!walk(s, false)) return false;
        return true;
    }
};

}  // namespace

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* de = ::readdir(d)) names.emplace_back(de->d_name);
    ::closedir(d);
    return kept_names(std::move(names));
}

Stamp file_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {'F', path, -1, 0};
    return {'F', path, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim)};
}

bool stamp_holds(const Stamp& s) {
    if (s.kind == 'F') {
        const Stamp now = file_stamp(s.path);
        return now.a == s.a && now.b == s.b;
    }
    struct stat st{};
    if (::stat(s.path.c_str(), &st) != 0) return false;
    return ns(st.st_mtim) == s.a && ns(st.st_ctim) == s.b;
}

ScanResult scan_directory(const AreaSetup& area, ArchiveCache& cache, FileSeen seen, void* context) {
    Walk w{area, cache, seen, context, {}, {}, {}};
    w.base = canonical(area.files_dir);
    if (w.base.empty()) {
        w.result.error = area.files_dir + ": cannot be read (" + std::strerror(errno) + ")";
        return std::move(w.result);
    }
    if (!w.walk(w.base, true)) w.result.entries.clear();
    return std::move(w.result);
}

namespace {

// "2024-05-01T12:34:56.789-07:00", as ENiGMA writes it: the board's own
// date and time are taken as they read.
std::int64_t enigma_time(const char* text) {
    if (text == nullptr) return 0;
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const int got = std::sscanf(text, "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s);
    if (got < 3) return 0;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    if (got == 6) {
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
    }
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::uint64_t digits_value(const unsigned char* text) {
    std::uint64_t v = 0;
    if (text == nullptr) return 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const std::uint64_t next = v * 10 + (*text - '0');
        if (next / 10 != v) return UINT64_MAX;
        v = next;
    }
    return v;
}

}  // namespace

ScanResult scan_enigma(const AreaSetup& area) {
    ScanResult result;
    result.stamps.push_back(file_stamp(area.enigma_db));
    result.stamps.push_back(file_stamp(area.enigma_db + "-wal"));
    sqlite3* raw = nullptr;
    // Read-only, never created, and a board holding it busy is waited on for
    // a few seconds only.
    int rc = sqlite3_open_v2(area.enigma_db.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    auto fail = [&](const char* step) {
        result.error = area.enigma_db + ": " + step + " (" + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)) + ")";
        result.entries.clear();
        return std::move(result);
    };
    if (rc != SQLITE_OK) return fail("cannot be opened");
    sqlite3_busy_timeout(db.get(), 5000);
    static const char* const query =
        "SELECT f.file_name, f.desc, f.desc_long, f.upload_timestamp,"
        " (SELECT m.meta_value FROM file_meta m WHERE m.file_id = f.file_id AND m.meta_name = 'byte_size' LIMIT 1)"
        " FROM file f WHERE f.area_tag = ?1 ORDER BY f.file_id";
    sqlite3_stmt* stmt_raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), query, -1, &stmt_raw, nullptr) != SQLITE_OK)
        return fail("is not an ENiGMA file base it can read");
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(stmt_raw, sqlite3_finalize);
    sqlite3_bind_text(stmt.get(), 1, area.enigma_tag.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t index = 0;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
        if (name == nullptr || *name == 0) continue;
        Entry e;
        std::string plain(reinterpret_cast<const char*>(name));
        const std::size_t slash = plain.rfind('/');
        if (slash != std::string::npos) plain = plain.substr(slash + 1);
        if (plain.empty()) continue;
        e.name = listing_name(plain);
        e.size = digits_value(sqlite3_column_text(stmt.get(), 4));
        e.mtime = enigma_time(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3)));
        const unsigned char* long_desc = sqlite3_column_text(stmt.get(), 2);
        const unsigned char* short_desc = sqlite3_column_text(stmt.get(), 1);
        const char* text = reinterpret_cast<const char*>(long_desc != nullptr && *long_desc ? long_desc : short_desc);
        e.description = description_lines(text ? text : "");
        e.files_bbs_index = index++;
        if (format_entry(e).empty()) {
            result.warnings.push_back(area.enigma_tag + ": " + plain + ": name too long for a listing line, left out");
            continue;
        }
        result.entries.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) return fail("could not be read to its end");
    return result;
}

}  // namespace tavlen::areas
