// tavlen-areas: writes the door's SFFAREA.DAT and every area's listing from
// the sysop's areas file, or (--check) tells what the door would get wrong
// in the ones there are.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "areas/areas_file.h"
#include "areas/check.h"
#include "areas/run.h"
#include "tavlen_version.h"

namespace {

const char usage[] =
    "Usage: tavlen-areas [--quiet] [--full] AREAS-FILE\n"
    "       tavlen-areas --check [AREAS-FILE] [--area-file SFFAREA.DAT] [--display-dir DIR] [--node-dir DIR]\n"
    "       tavlen-areas --help | --version\n"
    "\n"
    "Writes SFFAREA.DAT and every area's listing (SFFILES.BBS in the area's\n"
    "directory, or SFFIlES.<n> in the display directory) from the areas file.\n"
    "Areas in which nothing changed since the last run are left alone.\n"
    "\n"
    "  --quiet        no progress line and no summary (errors are still told)\n"
    "  --full         read every area again, changed or not\n"
    "  --check        read SFFAREA.DAT and its listings as the door would and tell\n"
    "                 what it would get wrong; writes nothing\n"
    "  --area-file F  with --check: the SFFAREA.DAT to read (else the areas file's)\n"
    "  --display-dir D  with --check: the door's BBSDISPLAY (else the areas file's)\n"
    "  --node-dir D   with --check: where the door runs (relative paths in the\n"
    "                 area file start there; default the current directory)\n"
    "  -h, --help     this text\n"
    "  --version      the version, and the commit it was built from\n"
    "\n"
    "Exit status: 0 done; 1 errors in the areas file or the command line,\n"
    "nothing written; 2 some area could not be read or written (the others are\n"
    "written whole), or --check found something the door would get wrong.\n";

int bad_usage(const char* what) {
    std::fprintf(stderr, "tavlen-areas: %s\n\n%s", what, usage);
    return tavlen::areas::exit_areas_file;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavlen::areas;
    RunOptions options;
    bool check = false;
    std::string areas_path, area_file, display_dir, node_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return exit_done;
        } else if (a == "--version") {
            std::fputs("tavlen-areas " TAVLEN_VERSION_TEXT "\n", stdout);
            return exit_done;
        } else if (a == "-q" || a == "--quiet") {
            options.quiet = true;
        } else if (a == "--full") {
            options.full = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--area-file") {
            if (!value(area_file)) return bad_usage("--area-file needs a file");
        } else if (a == "--display-dir") {
            if (!value(display_dir)) return bad_usage("--display-dir needs a directory");
        } else if (a == "--node-dir") {
            if (!value(node_dir)) return bad_usage("--node-dir needs a directory");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return bad_usage(("unknown option " + a).c_str());
        } else if (areas_path.empty()) {
            areas_path = a;
        } else {
            return bad_usage("one areas file only");
        }
    }

    if (check) {
        if (!areas_path.empty()) {
            AreasConfig config;
            const auto errors = load_areas(areas_path, config);
            if (!errors.empty() && config.area_file.empty() && area_file.empty()) {
                for (const auto& e : errors) std::fprintf(stderr, "%s\n", error_text(areas_path, e).c_str());
                return exit_areas_file;
            }
            if (area_file.empty()) area_file = config.area_file;
            if (display_dir.empty()) display_dir = config.display_dir;
        }
        if (area_file.empty()) return bad_usage("--check needs an areas file or --area-file");
        if (!node_dir.empty() && ::chdir(node_dir.c_str()) != 0) {
            std::fprintf(stderr, "tavlen-areas: %s: %s\n", node_dir.c_str(), std::strerror(errno));
            return exit_areas_file;
        }
        if (!display_dir.empty() && display_dir.back() != '/' && display_dir.back() != '\\') display_dir += '/';
        return check_area_file(area_file, display_dir, stdout);
    }

    if (areas_path.empty()) return bad_usage("no areas file");
    AreasConfig config;
    const auto errors = load_areas(areas_path, config);
    if (!errors.empty()) {
        for (const auto& e : errors) std::fprintf(stderr, "%s\n", error_text(areas_path, e).c_str());
        std::fprintf(stderr, "tavlen-areas: %zu error%s in %s: nothing written\n", errors.size(),
                     errors.size() == 1 ? "" : "s", areas_path.c_str());
        return exit_areas_file;
    }
    options.progress = ::isatty(2) != 0;
    RunSummary summary;
    const int status = run_areas(config, options, stderr, summary);
    if (!options.quiet) std::printf("%s\n", summary_text(summary).c_str());
    return status;
}
