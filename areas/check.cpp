#include "areas/check.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "door/area_catalogue.h"
#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"

namespace tavlen::areas {

namespace {

constexpr std::size_t read_size = 256;   // what the door takes of a line at once
constexpr int reports_per_area = 20;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The wide entry: NAME SIZE MM-DD-YY, with a name over 12 bytes or a size
// over 11 digits.
bool wide_entry(const std::string& l) {
    if (l.size() <= 12 || l[12] == ' ') return false;
    std::size_t n = 0;
    while (n < l.size() && l[n] != ' ' && l[n] != '\n') ++n;
    if (n == 0 || n >= l.size() || l[n] != ' ') return false;
    std::size_t d = 0;
    while (n + 1 + d < l.size() && digit(l[n + 1 + d])) ++d;
    const std::size_t date = n + 1 + d + 1;
    if (d == 0 || date - 1 >= l.size() || l[date - 1] != ' ' || date + 8 > l.size()) return false;
    const char* p = l.data() + date;
    if (!(digit(p[0]) && digit(p[1]) && p[2] == '-' && digit(p[3]) && digit(p[4]) && p[5] == '-' && digit(p[6]) &&
          digit(p[7])))
        return false;
    if (date + 8 < l.size() && l[date + 8] != ' ' && l[date + 8] != '\n') return false;
    return n > 12 || d > 11;
}

}  // namespace

std::string entry_problem(const std::string& raw) {
    std::string l = raw;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (wide_entry(raw)) return {};
    std::string problems;
    if (l.size() > 12 && l[12] != ' ')
        problems = "the name runs into the size column (longer than 12 characters): its size and date are read from the wrong columns";
    const std::string column = l.size() > 12 ? l.substr(12, 11) : std::string();
    std::string kept;
    for (char c : column)
        if (c != ',' && c != ' ') kept += c;
    // The door reads a sign and the digits up to the first other byte.
    const std::size_t first = !kept.empty() && (kept[0] == '-' || kept[0] == '+') ? 1 : 0;
    const bool number = kept.size() > first && digit(kept[first]);
    if (problems.empty() && !number) problems = "no number in the size column (columns 13 to 23): counted as 0 bytes";
    if (problems.empty()) {
        const bool date_ok = l.size() >= 31 && digit(l[23]) && digit(l[24]) && digit(l[26]) && digit(l[27]) &&
                             digit(l[29]) && digit(l[30]);
        if (!date_ok) problems = "no MM-DD-YY date in columns 24 to 31: a new-files list cannot place it";
        else {
            const int month = (l[23] - '0') * 10 + (l[24] - '0'), day = (l[26] - '0') * 10 + (l[27] - '0');
            if (month < 1 || month > 12 || day < 1 || day > 31)
                problems = "the date " + l.substr(23, 8) + " is no date";
        }
    }
    return problems;
}

int check_area_file(const std::string& area_file, const std::string& display_dir, std::FILE* out) {
    dk::DosFile catalogue;
    if (!catalogue.open_regular(area_file, "rb")) {
        std::fprintf(out, "%s: cannot be read (%s)\n", area_file.c_str(), std::strerror(catalogue.error_number()));
        return 1;
    }
    const long length = catalogue.size();
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) / area_record_size : 0;
    int problems = 0;
    if (length > 0 && static_cast<std::size_t>(length) % area_record_size != 0) {
        std::fprintf(out, "%s: %ld bytes, not a whole number of 256-byte records: the last %zu bytes are no area\n",
                     area_file.c_str(), length, static_cast<std::size_t>(length) % area_record_size);
        ++problems;
    }
    for (std::size_t i = 0; i < count; ++i) {
        AreaRecord r;
        if (catalogue.read(r.bytes.data(), area_record_size) != area_record_size) break;
        const std::size_t number = i + 1;
        const std::string title = r.title();
        int reported = 0;
        auto report = [&](const std::string& what) {
            ++problems;
            if (++reported <= reports_per_area)
                std::fprintf(out, "area %zu (%s): %s\n", number, title.c_str(), what.c_str());
        };
        const std::size_t title_length = r.bytes[layout_of(AreaField::title).offset];
        const std::size_t dir_length = r.bytes[layout_of(AreaField::directory).offset];
        if (title_length > 40) report("the title's length byte says " + std::to_string(title_length) + ", more than 40 fit");
        if (dir_length > 60) report("the directory's length byte says " + std::to_string(dir_length) + ", more than 60 fit");

        std::string listing;
        if (r.listing_in_display_dir()) {
            if (display_dir.empty()) {
                report("its listing is in the display directory, and no --display-dir was given: not checked");
                continue;
            }
            listing = display_dir.substr(0, 68) + "SFFIlES." + std::to_string(number);
        } else {
            const std::string dir = r.directory();
            if (dir.empty()) {
                report("no directory: the door looks for SFFILES.BBS in its own directory");
            } else {
                const std::string resolved = dk::dos_path::resolve(dir);
                struct stat st{};
                if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    report("directory " + dir + " is missing (" + resolved + ")");
                    continue;
                }
                const char last = dir.back();
                if (last != '\\' && last != '/') report("directory " + dir + " does not end in a separator: the listing's name is glued to it");
            }
            listing = dir + "SFFILES.BBS";
        }
        dk::DosFile in;
        if (!in.open_regular(listing, "r")) {
            report("listing " + dk::dos_path::resolve(listing) + " is missing or cannot be read (" +
                   std::strerror(in.error_number()) + "): the door shows an error for the area");
            continue;
        }
        char buf[read_size + 1];
        std::size_t got = 0, line = 0;
        bool continuing = false;   // the last read ended inside a line
        while (in.gets(buf, sizeof buf, &got)) {
            ++line;
            const std::string piece(buf, got);
            const bool whole = got > 0 && piece.back() == '\n';
            if (continuing) {
                report(listing + ":" + std::to_string(line) + ": longer than 256 bytes: the door reads its rest as a line of its own");
            } else {
                const unsigned char c = static_cast<unsigned char>(piece.empty() ? '\n' : piece[0]);
                if (c >= 0x21 && c <= 0x7E && std::strchr("+=[]\\|<>,./?\";:", c) == nullptr) {
                    const std::string why = entry_problem(piece);
                    if (!why.empty()) report(listing + ":" + std::to_string(line) + ": " + why);
                }
            }
            continuing = !whole;
            if (continuing) --line;  // the same line goes on
        }
        if (reported > reports_per_area)
            std::fprintf(out, "area %zu (%s): ... and %d more\n", number, title.c_str(), reported - reports_per_area);
    }
    if (problems == 0) std::fprintf(out, "%s: %zu areas, nothing the door would get wrong\n", area_file.c_str(), count);
    return problems == 0 ? 0 : 2;
}

}  // namespace tavlen::areas
