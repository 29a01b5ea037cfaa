// bench_idle: how much processor time the door takes while a caller sits
// at the main menu and types nothing. The door should wait in poll(), so
// ten seconds of waiting cost next to nothing (target: under 0.05 s of CPU,
// start-up included).
//
//   bench_idle [SECONDS]
#include "bench/bench_support.h"

int main(int argc, char** argv) {
    using namespace bench;
    double wait_s = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (wait_s <= 0) wait_s = 10.0;

    fs::path root = make_temp_dir("idle");
    fs::path node = root / "node1";
    fs::create_directories(node);
    write_file(root / "SFFAREA.DAT", area_record("Bench Area", "../files/"));
    write_node_files(node, "../SFFAREA.DAT");

    Door door;
    if (!door.start(node)) {
        std::fprintf(stderr, "bench_idle: cannot start %s\n", door_path().c_str());
        return 1;
    }
    if (!door.read_until("ENTER CHOICE [", 30)) {
        std::fprintf(stderr, "bench_idle: no main menu from the door\n");
        return 1;
    }
    auto start = Clock::now();
    door.idle(wait_s);
    double idle_wall = seconds_since(start);
    door.send("Q");
    rusage usage{};
    int status = door.finish(&usage);
    std::error_code ec;
    fs::remove_all(root, ec);

    std::printf("bench_idle: door at the main menu for %.1f s\n", idle_wall);
    std::printf("  cpu %.3f s (user %.3f, system %.3f), target under 0.050 s\n", cpu_seconds(usage),
                static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6);
    std::printf("  wakeups: %ld voluntary, %ld involuntary context switches\n", usage.ru_nvcsw,
                usage.ru_nivcsw);
    std::printf("  exit status %d (10 expected)\n", status);
    return status == 10 ? 0 : 1;
}
