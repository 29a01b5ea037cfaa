#include "areas/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "areas/descriptions.h"
#include "areas/file_base.h"
#include "areas/listing_format.h"
#include "areas/run_state.h"
#include "door/area_catalogue.h"

namespace tavlen::areas {

namespace {

using Clock = std::chrono::steady_clock;

// A file no bigger than this is compared with what would replace it.
constexpr std::size_t compare_limit = 256 * 1024 * 1024;

std::string digest(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Everything about an area that shapes its listing.
std::string settings_digest(const AreaSetup& a, const std::string& listing, std::size_t number) {
    std::string s = std::to_string(number) + '\n' + listing + '\n' + a.files_dir + '\n' +
                    std::to_string(static_cast<int>(a.order)) + (a.subdirs ? "s" : "-") + (a.retired ? "r" : "-") +
                    '\n' + a.enigma_db + '\n' + a.enigma_tag;
    return digest(s);
}

AreaRecord record_for(const AreaSetup& a) {
    AreaFields f;
    f.title = a.title;
    f.directory = a.door_dir;
    if (a.retired) {
        // Hidden: only a caller at the highest level could see it, and he
        // finds it empty.
        f.access_level = 65535;
        f.exact_level_only = 1;
        f.listing_in_display_dir = 1;
    } else {
        f.access_level = a.level;
        f.exact_level_only = a.exact_level ? 1 : 0;
        f.listing_in_display_dir = a.listing == ListingPlace::display_dir ? 1 : 0;
        f.extra_access_levels = a.extra_levels;
    }
    return make_area_record(f);
}

struct Progress {
    bool on = false;
    std::FILE* err = nullptr;
    std::size_t areas_done = 0, areas_total = 0;
    std::uint64_t files = 0, archives = 0;
    Clock::time_point start = Clock::now(), last{};
    std::size_t width = 0;

    void show(bool force) {
        if (!on) return;
        const auto now = Clock::now();
        if (!force && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        const double s = std::chrono::duration<double>(now - start).count();
        char line[160];
        const int n = std::snprintf(line, sizeof line, "\rareas %zu/%zu  files %llu  archives read %llu  %.0f files/s",
                                    areas_done, areas_total, static_cast<unsigned long long>(files),
                                    static_cast<unsigned long long>(archives), s > 0 ? files / s : 0.0);
        std::string text(line, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.size() < width) text += std::string(width - text.size(), ' ');
        width = text.size();
        std::fputs(text.c_str(), err);
        std::fflush(err);
    }
    void clear() {
        if (!on || width == 0) return;
        std::fprintf(err, "\r%s\r", std::string(width, ' ').c_str());
        std::fflush(err);
        width = 0;
    }
};

void file_seen(void* context, bool archive) {
    auto* p = static_cast<Progress*>(context);
    ++p->files;
    if (archive) ++p->archives;
    p->show(false);
}

bool same_bytes(const std::string& path, const std::string& bytes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size() ||
        bytes.size() > compare_limit)
        return false;
    std::string old, why;
    return read_small_file(path, bytes.size() + 1, old, why) && old == bytes;
}

Stamp refreshed(const Stamp& s) {
    struct stat st{};
    if (::stat(s.path.c_str(), &st) != 0) return s;
    return {'D', s.path, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace

Replacements::~Replacements() {
    for (const auto& p : pending_) ::unlink(p.temporary.c_str());
}

bool Replacements::stage(const std::string& path, const std::string& bytes, bool& staged, std::string& error) {
    staged = false;
    if (same_bytes(path, bytes)) return true;
    struct stat old{};
    int keep_mode = -1;
    if (::lstat(path.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            error = path + ": left as it was: not a regular file";
            return false;
        }
        keep_mode = static_cast<int>(old.st_mode & 07777);
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(dir.size());
    std::string temporary;
    int fd = -1;
    // A name left by a run that died mid-write is not reused.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = dir + "." + name + ".new" + (attempt == 0 ? std::string() : std::to_string(attempt));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = path + ": left as it was: creating the new file failed (" + std::strerror(errno) + ")";
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    if (ok && keep_mode >= 0 && ::fchmod(fd, static_cast<mode_t>(keep_mode)) != 0) ok = false;
    const int write_errno = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (!ok) {
        error = path + ": left as it was: writing the new file failed (" + std::strerror(write_errno) + ")";
        ::unlink(temporary.c_str());
        return false;
    }
    pending_.push_back({path, temporary});
    staged = true;
    return true;
}

bool Replacements::commit(std::vector<std::string>& errors) {
    if (pending_.empty()) return true;
    // One sync puts every new file on the disk before any takes an old one's place.
    bool ok = true;
    std::vector<std::string> dirs;
    for (const auto& p : pending_) {
        const std::size_t slash = p.temporary.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : p.temporary.substr(0, slash + 1);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    auto sync_all = [&] {
        std::vector<std::pair<dev_t, int>> synced;
        for (const auto& d : dirs) {
            struct stat st{};
            if (::stat(d.c_str(), &st) != 0) continue;
            bool done = false;
            for (const auto& s : synced) done = done || s.first == st.st_dev;
            if (done) continue;
            const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            if (::syncfs(fd) != 0) ok = false;
            ::close(fd);
            synced.push_back({st.st_dev, 0});
        }
    };
    sync_all();
    if (!ok) {
        for (const auto& p : pending_) errors.push_back(p.target + ": left as it was: syncing the new file failed");
        return false;
    }
    for (const auto& p : pending_) {
        if (::rename(p.temporary.c_str(), p.target.c_str()) != 0) {
            errors.push_back(p.target + ": left as it was: renaming failed (" + std::strerror(errno) + ")");
            ::unlink(p.temporary.c_str());
            ok = false;
        }
    }
    pending_.clear();
    sync_all();
    return ok;
}

std::string summary_text(const RunSummary& s) {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "%zu areas (%zu read, %zu unchanged, %zu failed), %llu files, %llu bytes, %llu archives read, "
                  "%zu listings written, area file %s, %.2f s",
                  s.areas, s.read, s.unchanged, s.failed, static_cast<unsigned long long>(s.files),
                  static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.archives_opened),
                  s.listings_written, s.area_file_written ? "written" : "unchanged", s.seconds);
    return buf;
}

int run_areas(const AreasConfig& config, const RunOptions& options, std::FILE* err, RunSummary& summary) {
    const auto began = Clock::now();
    summary = RunSummary{};
    summary.areas = config.areas.size();
    const std::string cache_path = config.state_file + ".diz";
    const RunState previous = load_state(config.state_file);
    RunState next;
    ArchiveCache cache;
    bool cache_loaded = false;
    bool every_area_read = true;
    int status = exit_done;

    Progress progress;
    progress.on = options.progress && !options.quiet;
    progress.err = err;
    progress.areas_total = config.areas.size();

    std::string area_file_bytes;
    Replacements listings;
    struct Staged {
        std::size_t number;
        std::string listing;
        bool own_dir;
        std::vector<std::string> names;   // what its directory held when read
    };
    std::vector<Staged> staged;
    for (std::size_t i = 0; i < config.areas.size(); ++i) {
        const AreaSetup& area = config.areas[i];
        const std::size_t number = i + 1;
        area_file_bytes.append(reinterpret_cast<const char*>(record_for(area).bytes.data()), area_record_size);
        const std::string listing = listing_file(config, area, number);
        const std::string settings = settings_digest(area, listing, number);

        // Nothing changed since the last run: neither read nor written.
        if (!options.full) {
            auto it = previous.areas.find(number);
            if (it != previous.areas.end() && it->second.settings == settings && stamp_holds(it->second.listing)) {
                bool holds = true;
                for (const Stamp& s : it->second.sources) holds = holds && stamp_holds(s);
                if (holds) {
                    next.areas[number] = it->second;
                    ++summary.unchanged;
                    summary.files += it->second.files;
                    summary.bytes += it->second.bytes;
                    progress.files += it->second.files;
                    ++progress.areas_done;
                    every_area_read = false;
                    progress.show(false);
                    continue;
                }
            }
        }

        ScanResult scan;
        if (area.retired) {
            // An empty listing.
        } else if (!area.enigma_db.empty()) {
            scan = scan_enigma(area);
        } else {
            if (!cache_loaded) {
                load_archive_cache(cache_path, cache);
                cache_loaded = true;
            }
            scan = scan_directory(area, cache, file_seen, &progress);
        }
        ++summary.read;
        summary.archives_opened += scan.archives_opened;
        if (!scan.warnings.empty() || !scan.error.empty()) progress.clear();
        for (const auto& w : scan.warnings) std::fprintf(err, "tavlen-areas: area %zu: %s\n", number, w.c_str());
        if (!scan.error.empty()) {
            std::fprintf(err, "tavlen-areas: area %zu (%s): %s; its listing is left as it was\n", number,
                         area.title.c_str(), scan.error.c_str());
            ++summary.failed;
            status = exit_area_failed;
            every_area_read = false;
            ++progress.areas_done;
            continue;
        }
        sort_entries(scan.entries, area.order);
        std::string text;
        AreaState state;
        for (const Entry& e : scan.entries) {
            text += format_entry(e);
            ++state.files;
            state.bytes += e.size;
        }
        bool written = false;
        std::string why;
        if (!listings.stage(listing, text, written, why)) {
            std::fprintf(err, "tavlen-areas: area %zu (%s): %s\n", number, area.title.c_str(), why.c_str());
            ++summary.failed;
            status = exit_area_failed;
            every_area_read = false;
            ++progress.areas_done;
            continue;
        }
        if (written) {
            ++summary.listings_written;
            staged.push_back({number, listing, area.listing == ListingPlace::own_dir, std::move(scan.top_names)});
        }
        state.settings = settings;
        state.listing = file_stamp(listing);
        state.sources = std::move(scan.stamps);
        summary.files += state.files;
        summary.bytes += state.bytes;
        next.areas[number] = std::move(state);
        ++progress.areas_done;
        progress.show(false);
    }
    progress.show(true);
    progress.clear();

    std::string why;
    if (!listings.stage(config.area_file, area_file_bytes, summary.area_file_written, why)) {
        std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
        status = exit_area_failed;
    }
    std::vector<std::string> failures;
    if (!listings.commit(failures)) status = exit_area_failed;
    for (const auto& f : failures) std::fprintf(err, "tavlen-areas: %s\n", f.c_str());
    for (const auto& s : staged) {
        bool failed = false;
        for (const auto& f : failures) failed = failed || f.compare(0, s.listing.size() + 1, s.listing + ":") == 0;
        if (failed) {
            next.areas.erase(s.number);
            ++summary.failed;
            continue;
        }
        AreaState& state = next.areas[s.number];
        state.listing = file_stamp(s.listing);
        // The listing renamed into the area's own directory changed that
        // directory's times: the stamp is taken again, but only when the
        // directory still holds what was read (an upload meanwhile leaves
        // the old stamp, and the next run reads the area again).
        if (s.own_dir && !state.sources.empty() && state.sources[0].kind == 'D' &&
            directory_names(state.sources[0].path) == s.names)
            state.sources[0] = refreshed(state.sources[0]);
    }
    if (summary.area_file_written)
        for (const auto& f : failures)
            if (f.compare(0, config.area_file.size() + 1, config.area_file + ":") == 0) summary.area_file_written = false;

    // What the next run compares with; losing it only costs a full read.
    Replacements memory;
    bool written = false;
    if (cache.changed || (every_area_read && cache_loaded)) {
        if (!memory.stage(cache_path, archive_cache_text(cache, every_area_read), written, why))
            std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
    }
    if (!memory.stage(config.state_file, state_text(next), written, why))
        std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
    failures.clear();
    memory.commit(failures);
    for (const auto& f : failures) std::fprintf(err, "tavlen-areas: %s\n", f.c_str());
    summary.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return status;
}

}  // namespace tavlen::areas
