#include "areas/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "areas/descriptions.h"
#include "areas/file_base.h"
#include "areas/listing_format.h"
#include "areas/run_state.h"
#include "door/area_catalogue.h"
#include "kit/textutil/file_replacement.h"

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
std::string settings_digest(const AreaSpec& a, const std::string& listing, std::size_t number) {
    std::string s = std::to_string(number) + '\n' + listing + '\n' + a.files_dir + '\n' +
                    std::to_string(static_cast<int>(a.order)) + (a.subdirs ? "s" : "-") + (a.retired ? "r" : "-") +
                    '\n' + a.enigma_db + '\n' + a.enigma_tag;
    return digest(s);
}

AreaRecord record_for(const AreaSpec& a) {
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

bool replace_file(const std::string& path, const std::string& bytes, bool& written, std::string& error) {
    written = false;
    if (same_bytes(path, bytes)) return true;
    dk::FileReplacement out(path, false);
    out.file().write_as_is(bytes);
    if (!out.commit()) {
        error = out.failure();
        return false;
    }
    written = true;
    return true;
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
    for (std::size_t i = 0; i < config.areas.size(); ++i) {
        const AreaSpec& area = config.areas[i];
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
        progress.clear();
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
        if (!replace_file(listing, text, written, why)) {
            std::fprintf(err, "tavlen-areas: area %zu (%s): %s\n", number, area.title.c_str(), why.c_str());
            ++summary.failed;
            status = exit_area_failed;
            every_area_read = false;
            ++progress.areas_done;
            continue;
        }
        if (written) ++summary.listings_written;
        state.settings = settings;
        state.listing = file_stamp(listing);
        state.sources = std::move(scan.stamps);
        // Writing the listing into the area's own directory changed that
        // directory's times: the stamp is the one after the write.
        if (written && area.listing == ListingPlace::own_dir)
            for (Stamp& s : state.sources)
                if (s.kind == 'D') s = refreshed(s);
        summary.files += state.files;
        summary.bytes += state.bytes;
        next.areas[number] = std::move(state);
        ++progress.areas_done;
        progress.show(false);
    }
    progress.show(true);
    progress.clear();

    std::string why;
    if (!replace_file(config.area_file, area_file_bytes, summary.area_file_written, why)) {
        std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
        status = exit_area_failed;
    }
    // What the next run compares with; losing it only costs a full read.
    bool written = false;
    if (cache.changed || (every_area_read && cache_loaded)) {
        if (!replace_file(cache_path, archive_cache_text(cache, every_area_read), written, why))
            std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
    }
    if (!replace_file(config.state_file, state_text(next), written, why))
        std::fprintf(err, "tavlen-areas: %s\n", why.c_str());
    summary.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return status;
}

}  // namespace tavlen::areas
