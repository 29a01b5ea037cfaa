// bench_areas: tavlen-areas over a large file base, against find.
//
//   [BENCH_ROUNDS=n] bench_areas [DIRECTORIES [FILES_PER_DIRECTORY]]
//
// Builds two bases of 1,000 directories of 100 files (100,000 files), one
// area per directory: one of plain files only, and one in which a tenth of
// the files are ZIPs (made once by the real zip program) holding a
// FILE_ID.DIZ. Then, in n alternating rounds (default 3), each a fresh
// process as cron starts it: `find BASE -type f -printf '%s %TD %f\n'` over
// the plain base; a first run of tavlen-areas over it (its state and
// listings removed first); a first run over the base with archives; and a
// second run over that unchanged base. It prints best and median times,
// the first run against find (target within 2x), the FILE_ID.DIZ reading
// rate (the archives over what the first run took beyond the plain base's),
// and the second run against the first (target under 5%). Nothing here
// fails on speed.
#include <spawn.h>

#include "bench/bench_support.h"

extern char** environ;

namespace {

using namespace bench;

double run(const std::vector<std::string>& argv, const std::string& out_path) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "bench_areas: cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = seconds_since(start);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_areas: %s ended with status %d (see %s.err)\n", args[0], status, out_path.c_str());
        std::exit(1);
    }
    return took;
}

// A base of `dirs` directories of `files` files, each directory an area.
void make_base(const fs::path& root, int dirs, int files, const std::string& zip_bytes) {
    std::string areas = "area-file " + (root / "SFFAREA.DAT").string() + "\n";
    std::string body(600, 'x');
    for (int d = 0; d < dirs; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "d%04d", d);
        const fs::path dir = root / "base" / name;
        fs::create_directories(dir);
        areas += std::string("area Directory ") + name + "\n  files " + dir.string() + "\n";
        for (int f = 0; f < files; ++f) {
            char file[32];
            const bool zip = !zip_bytes.empty() && f % 10 == 0;
            std::snprintf(file, sizeof file, zip ? "PROG%04d.ZIP" : "file-%04d-%04d.dat", zip ? f : d, f);
            write_file(dir / file, zip ? std::string_view(zip_bytes) : std::string_view(body.data(), 100 + (f * 37) % 500));
        }
    }
    write_file(root / "AREAS.CFG", areas);
}

void forget(const fs::path& root) {
    std::error_code ec;
    fs::remove(root / "tavlen-areas.state", ec);
    fs::remove(root / "tavlen-areas.state.diz", ec);
    fs::remove(root / "SFFAREA.DAT", ec);
    for (const auto& d : fs::directory_iterator(root / "base")) fs::remove(d.path() / "SFFILES.BBS", ec);
}

void print(const char* what, const Times& t) {
    std::printf("  %-44s best %8.3f s   median %8.3f s\n", what, t.min(), t.median());
}

}  // namespace

int main(int argc, char** argv) {
    const int dirs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = rounds_from_env(3);
    const std::string tool = program_path("tavlen-areas");
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "bench_areas: needs %s\n", tool.c_str());
        return 2;
    }
    const fs::path root = make_temp_dir("bench-areas");
    const fs::path plain = root / "plain", archives = root / "archives";

    // One ZIP with a FILE_ID.DIZ, made by the real zip, copied as every archive.
    fs::create_directories(root / "zip");
    write_file(root / "zip" / "FILE_ID.DIZ",
               "Benchmark Tools 1.0\r\nA FILE_ID.DIZ of a few lines,\r\nas uploads carry them.\r\n");
    write_file(root / "zip" / "PROGRAM.EXE", std::string(2000, 'p'));
    if (run({"sh", "-c", "cd \"$1\" && zip -q T.ZIP FILE_ID.DIZ PROGRAM.EXE", "sh", (root / "zip").string()},
            (root / "zip.out").string()) < 0)
        return 1;
    std::ifstream zin(root / "zip" / "T.ZIP", std::ios::binary);
    const std::string zip_bytes((std::istreambuf_iterator<char>(zin)), std::istreambuf_iterator<char>());

    std::printf("bench_areas: %d directories of %d files (%d files), %d rounds, in %s\n", dirs, files, dirs * files,
                rounds, root.c_str());
    make_base(plain, dirs, files, "");
    make_base(archives, dirs, files, zip_bytes);
    const std::string out = (root / "out").string();
    // Everything read once, so every round finds it cached alike.
    run({"find", root.string(), "-type", "f", "-printf", "%s %TD %f\n"}, out);

    Times find_t, first_plain, first_zip, second_zip;
    for (int r = 0; r < rounds; ++r) {
        find_t.runs.push_back(run({"find", (plain / "base").string(), "-type", "f", "-printf", "%s %TD %f\n"}, out));
        forget(plain);
        first_plain.runs.push_back(run({tool, "--quiet", (plain / "AREAS.CFG").string()}, out));
        forget(archives);
        first_zip.runs.push_back(run({tool, "--quiet", (archives / "AREAS.CFG").string()}, out));
        second_zip.runs.push_back(run({tool, "--quiet", (archives / "AREAS.CFG").string()}, out));
    }
    print("find -type f -printf '%s %TD %f\\n' (plain)", find_t);
    print("tavlen-areas, first run (plain files)", first_plain);
    print("tavlen-areas, first run (a tenth ZIPs)", first_zip);
    print("tavlen-areas, second run (unchanged)", second_zip);
    const double zips = dirs * ((files + 9) / 10);
    const double extra = first_zip.median() - first_plain.median();
    std::printf("  first run against find: %.2fx (target within 2x)\n", first_plain.median() / find_t.median());
    if (extra > 0) std::printf("  FILE_ID.DIZ reading: %.0f archives/s (%.0f archives in %.3f s more)\n", zips / extra, zips, extra);
    std::printf("  second run against the first: %.1f%% (target under 5%%)\n",
                100.0 * second_zip.median() / first_zip.median());
    std::error_code ec;
    if (!std::getenv("BENCH_KEEP")) fs::remove_all(root, ec);
    return 0;
}
