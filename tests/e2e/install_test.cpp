// The door as a sysop installs it: make install into a staging root (with
// blanks in its path) and make uninstall, the Debian package built with
// Debian's tools and unpacked, and in both a whole call by the installed
// door started elsewhere with a BBS's bare PATH.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavlen_version.h"
#include "tests/e2e/download_texts.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = std::string(TAVLEN_BIN_DIR) + "/..";

struct Outcome {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv in dir (standard input /dev/null), up to timeout_ms.
Outcome run(const std::vector<std::string>& argv, const std::string& dir, const std::string& scratch,
        int timeout_ms = kTransfer) {
    const std::string out_path = scratch + "/run.out";
    const std::string err_path = scratch + "/run.err";
    fs::remove(out_path);
    fs::remove(err_path);
    const int out = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Outcome r;
    r.status = run_program(argv, dir, out, err_path, timeout_ms);
    ::close(out);
    r.out = read_path(out_path);
    r.err = read_path(err_path);
    return r;
}

bool have_command(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Every file and directory below root, relative to it.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A whole call with the door at `door`, started in a node directory of its
// own with PATH=/usr/bin:/bin as a BBS gives it: the main menu, the entire
// list packed with ZIP (the door's pkzip), sent by ZModem (its dsz) to
// lrzsz's rz and compared byte for byte, the main menu again, Q.
void whole_call(const std::string& door) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_door_sys(NodeDir::door_sys_lines());
    node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1"});
    const std::string received = node.root() + "/received";
    fs::create_directories(received);

    Caller::Options options;
    options.dir = node.path();
    options.program = door;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    Caller caller(options);
    ASSERT_TRUE(caller.started());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("1");
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    caller.send("Z");
    ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread() << caller.stderr_text();
    const std::string sent = node.read("1.ZIP");
    ASSERT_EQ(sent.substr(0, 2), "PK") << "no ZIP archive of the list";
    caller.send("Z");
    ASSERT_TRUE(caller.read_until(kAfterQuestion, kStep)) << caller.unread();
    caller.send("M");
    ASSERT_TRUE(caller.read_until(kBegin, kStep)) << caller.unread();
    const std::string log = node.root() + "/rz.log";
    EXPECT_EQ(run_program({"rz"}, received, caller.line_fd(), log, kTransfer), 0) << read_path(log);
    const std::vector<std::string> got = tree(received);
    ASSERT_EQ(got.size(), 1u) << caller.stderr_text();
    EXPECT_TRUE(read_path(received + "/" + got[0]) == sent) << "1.ZIP arrived changed";
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStep)) << caller.unread();
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
}

#ifdef TAVLEN_SANITIZED_BUILD
#define SKIP_IN_SANITIZED_BUILD()                                                         \
    GTEST_SKIP() << "a whole install and the package are tested by the normal build's " \
                    "suite: they install and package the same sources"
#else
#define SKIP_IN_SANITIZED_BUILD() (void)0
#endif

class Installed : public ::testing::Test {
protected:
    // make target with the build dir under test and these variables. What
    // the suite runs is built already; a build from inside it could replace
    // programs other tests are running.
    Outcome make(const std::string& target, const std::vector<std::string>& vars) {
        std::vector<std::string> argv{"make", "--no-print-directory", "-C", TAVLEN_SOURCE_DIR, target,
                                      "BUILD=" + kBuildDir, "NOBUILD=1"};
        argv.insert(argv.end(), vars.begin(), vars.end());
        return run(argv, scratch.path(), scratch.path());
    }
    // make target as a user who may not write `locked`: as nobody when the
    // test runs as root (who writes anywhere), else with locked read-only.
    Outcome make_unprivileged(const std::string& target, const std::vector<std::string>& vars,
                              const std::string& locked) {
        std::vector<std::string> argv{"make", "--no-print-directory", "-C", TAVLEN_SOURCE_DIR, target,
                                      "BUILD=" + kBuildDir, "NOBUILD=1"};
        argv.insert(argv.end(), vars.begin(), vars.end());
        if (::geteuid() != 0) {
            fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
            Outcome r = run(argv, scratch.path(), scratch.path());
            fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
            return r;
        }
        fs::permissions(scratch.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return run(argv, scratch.path(), scratch.path());
    }
    bool can_lock_out() const { return ::geteuid() != 0 || have_command("setpriv"); }
    TempDir scratch;
};

TEST_F(Installed, VersionIsTheProjectsWithTheCommitOnStandardOutput) {
    const Outcome r = run({std::string(TAVLEN_BIN_DIR) + "/tavlen", "--version"}, scratch.path(), scratch.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("tavlen ") + TAVLEN_VERSION_TEXT + "\n");
    EXPECT_EQ(r.err, "");
    if (fs::exists(std::string(TAVLEN_SOURCE_DIR) + "/.git") && have_command("git")) {
        const Outcome head = run({"git", "-C", TAVLEN_SOURCE_DIR, "rev-parse", "--short=12", "HEAD"},
                             scratch.path(), scratch.path());
        EXPECT_NE(r.out.find("(commit " + head.out.substr(0, 12)), std::string::npos) << r.out;
    }
    // tavlen-areas tells the same version from the same place.
    const Outcome areas =
        run({std::string(TAVLEN_BIN_DIR) + "/tavlen-areas", "--version"}, scratch.path(), scratch.path());
    EXPECT_EQ(areas.status, 0);
    EXPECT_EQ(areas.out, std::string("tavlen-areas ") + TAVLEN_VERSION_TEXT + "\n");
}

// Installed twice into a root and prefix with blanks, a whole call, then
// uninstalled: nothing of it is left, not even the directories it made.
TEST_F(Installed, MakeInstallRunsAWholeCallAndUninstallLeavesNothing) {
    SKIP_IN_SANITIZED_BUILD();
    const std::string destdir = scratch.path() + "/stage root";
    const std::string prefix = "/opt/tav len";
    const std::string top = destdir + prefix;
    const std::vector<std::string> vars{"DESTDIR=" + destdir, "PREFIX=" + prefix};
    Outcome r = make("install", vars);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> first = tree(destdir);
    r = make("install", vars);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree(destdir), first) << "a second install changed what is installed";

    for (const char* path : {"bin/tavlen", "libexec/tavlen/dsz", "libexec/tavlen/pkzip",
                             "share/man/man1/tavlen.1", "share/man/man5/tavlen.cfg.5",
                             "share/doc/tavlen/examples/bbs/TAVLEN.CFG",
                             "share/doc/tavlen/examples/bbs/SFFAREA.DAT",
                             "share/doc/tavlen/examples/dropfiles/DOOR32.SYS"})
        EXPECT_TRUE(fs::exists(top + "/" + path)) << path;
    EXPECT_FALSE(fs::exists(top + "/bin/dsz")) << "dsz would shadow other programs on PATH";
    if (fs::exists(std::string(TAVLEN_BIN_DIR) + "/tavlen-areas")) {
        EXPECT_TRUE(fs::exists(top + "/bin/tavlen-areas"));
    }

    whole_call(top + "/bin/tavlen");

    // An uninstall that may not remove every file removes none.
    if (can_lock_out()) {
        r = make_unprivileged("uninstall", vars, top + "/bin");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("nothing was removed"), std::string::npos) << r.err;
        EXPECT_EQ(tree(destdir), first);
    }
    r = make("uninstall", vars);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(destdir)) << "left: " << ::testing::PrintToString(tree(destdir));

    // What the sysop put beside the install stays, with the directories
    // that hold it.
    r = make("install", vars);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::create_directories(top + "/share/doc/other");
    r = make("uninstall", vars);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tree(destdir), (std::vector<std::string>{"opt", "opt/tav len", "opt/tav len/share",
                                                        "opt/tav len/share/doc",
                                                        "opt/tav len/share/doc/other"}));
}

TEST_F(Installed, BadDestinationsAreRefusedBeforeAnythingIsCopied) {
    // Uninstalling where nothing is installed: said, and nothing else.
    Outcome r = make("uninstall", {"DESTDIR=" + scratch.path() + "/empty", "PREFIX=/usr/local"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nothing of Tavlen's is installed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(scratch.path() + "/empty"));

    r = make("install", {"PREFIX=usr/local", "DESTDIR=" + scratch.path() + "/rel"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("PREFIX must be an absolute path"), std::string::npos) << r.err;

    // A prefix below a file, and one the user may not write.
    scratch.write("file", "x");
    r = make("install", {"PREFIX=" + scratch.path() + "/file/usr"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is not a directory"), std::string::npos) << r.err;
    EXPECT_EQ(tree(scratch.path()), (std::vector<std::string>{"file", "run.err", "run.out"}));

    if (!can_lock_out()) GTEST_SKIP() << "running as root without setpriv: no user who may not write";
    const std::string locked = scratch.path() + "/locked";
    fs::create_directories(locked);
    r = make_unprivileged("install", {"PREFIX=" + locked + "/usr"}, locked);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(locked + " cannot be written by"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was installed"), std::string::npos) << r.err;
    EXPECT_TRUE(tree(locked).empty());
}

// make deb's package: built with dpkg-buildpackage and debhelper, its
// version and dependencies, unpacked with dpkg-deb for a whole call from
// there, and lintian's verdict.
TEST_F(Installed, DebianPackageBuildsUnpacksRunsACallAndPassesLintian) {
    SKIP_IN_SANITIZED_BUILD();
    std::string missing;
    for (const char* tool : {"dpkg-buildpackage", "dh", "dpkg-deb", "lintian"})
        if (!have_command(tool)) missing += std::string(" ") + tool;
    if (!missing.empty()) GTEST_SKIP() << "the Debian build tools are missing:" << missing;

    const std::string out = scratch.path() + "/deb";
    ::setenv("JOBS", "4", 1);  // the package's build, beside the other tests
    Outcome r = run({std::string(TAVLEN_SOURCE_DIR) + "/scripts/make-deb.sh", out}, scratch.path(), scratch.path(),
                600'000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string deb;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << r.out;

    r = run({"dpkg-deb", "-f", deb, "Version"}, scratch.path(), scratch.path());
    EXPECT_EQ(r.out, std::string(TAVLEN_VERSION) + "\n");
    r = run({"dpkg-deb", "-f", deb, "Depends"}, scratch.path(), scratch.path());
    for (const char* dep : {"lrzsz", "arj", "zip", "libc6"})
        EXPECT_NE(r.out.find(dep), std::string::npos) << dep << " not in Depends: " << r.out;

    const std::string root = scratch.path() + "/unpacked";
    r = run({"dpkg-deb", "-x", deb, root}, scratch.path(), scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* path : {"usr/bin/tavlen", "usr/libexec/tavlen/dsz", "usr/libexec/tavlen/pkzip",
                             "usr/share/man/man1/tavlen.1.gz", "usr/share/man/man5/tavlen.cfg.5.gz",
                             "usr/share/doc/tavlen/copyright",
                             "usr/share/doc/tavlen/examples/bbs/SFFAREA.DAT"})
        EXPECT_TRUE(fs::exists(root + "/" + path)) << path;
    r = run({root + "/usr/bin/tavlen", "--version"}, scratch.path(), scratch.path());
    EXPECT_EQ(r.out.rfind(std::string("tavlen ") + TAVLEN_VERSION, 0), 0u) << r.out;

    whole_call(root + "/usr/bin/tavlen");

    r = run({"lintian", "--fail-on", "error", deb}, scratch.path(), scratch.path(), 300'000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dk::testing
