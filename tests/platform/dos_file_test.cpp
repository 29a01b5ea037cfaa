/*
 * Exercises a file class that gives Linux files the text and binary modes of DOS: carriage
 * returns, Ctrl-Z, line pieces and appending. Reading cases start from exact bytes on disk and
 * collect what comes out; writing cases close the file and compare the bytes stored. The remaining
 * tests cover error numbers, DOS path lookup, moving an open file, and a lock held by a forked
 * child that two pipes keep in step with the parent.
 */
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kit/textutil/dos_file.h"
#include "tests/support/kit_fixture.h"

namespace dk {
namespace {

using testing::TempDir;

// Every piece gets() hands out until the end, as stored (NULs included).
std::vector<std::string> pieces(DosFile& f, std::size_t size) {
    std::vector<std::string> out;
    std::vector<char> buf(size);
    std::size_t n = 0;
    // The limit of 100 pieces ends the loop if gets() never reports the end.
    while (out.size() < 100 && f.gets(buf.data(), size, &n)) {
        // n counts the stored bytes without the terminator, so this position must hold the NUL
        // even when the line has NULs of its own.
        EXPECT_EQ(buf[n], '\0');
        // Built from the count, since a plain C string would cut "a\0b" after the a.
        out.emplace_back(buf.data(), n);
    }
    return out;
}

// size is the buffer given to gets(), terminator included, so a piece holds at most size - 1
// bytes.
struct ReadCase {
    const char* name;
    std::string bytes;
    const char* mode;
    std::size_t size;
    std::vector<std::string> expected;
};

TEST(DosFile, ReadsLinesAsDosTextAndBinary) {
    using std::string_literals::operator""s;
    // With size 4, "ab\r\r\rc\n" loses its three CRs before they count, so a, b and c fill the
    // piece and the line feed comes alone in the next one.
    const std::vector<ReadCase> cases = {
        {"crlf", "a\r\nb\r\n", "r", 256, {"a\n", "b\n"}},
        {"every CR dropped", "x\ry\r\r\nz", "rt", 256, {"xy\n", "z"}},
        {"Ctrl-Z ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", "r", 256, {"one\n", "tw"}},
        {"Ctrl-Z first", "\x1A" "after\n", "r", 256, {}},
        {"cut at size - 1", "abcdefg\n", "r", 4, {"abc", "def", "g\n"}},
        {"line feed exactly at the cut", "abc\ndef\n", "r", 4, {"abc", "\n", "def", "\n"}},
        {"CR not counted against the cut", "ab\r\r\rc\n", "r", 4, {"abc", "\n"}},
        {"NUL inside a line", "a\0b\r\n"s, "r", 256, {"a\0b\n"s}},
        {"no final line feed", "last", "r", 256, {"last"}},
        {"empty file", "", "r", 256, {}},
        {"binary keeps CR and Ctrl-Z", "a\r\n\x1A" "b", "rb", 256, {"a\r\n", "\x1A" "b"}},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        dir.write("in.txt", c.bytes);
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("in.txt"), c.mode)) << c.name;
        EXPECT_EQ(pieces(f, c.size), c.expected) << c.name;
        char buf[8];
        EXPECT_FALSE(f.gets(buf, sizeof buf)) << c.name << ": stays at the end";
    }
}

TEST(DosFile, TextReadAfterCtrlZResumesOnlyAfterRewind) {
    TempDir dir;
    dir.write("z.txt", "a\r\n\x1A" "b\r\n");
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("z.txt"), "r"));
    char buf[16];
    // Of "a\r\n" the CR is dropped and Ctrl-Z stops the read, which leaves 2 bytes.
    EXPECT_EQ(f.read(buf, sizeof buf), 2u);
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);
    // Rewinding clears the end state as well as the position; the second pass stops at the same
    // Ctrl-Z.
    f.rewind();
    EXPECT_EQ(pieces(f, 16), std::vector<std::string>{"a\n"});
}

TEST(DosFile, WritesTextWithCrLfAndBinaryPlain) {
    struct Case {
        const char* mode;
        std::string text;
        std::string stored;
    };
    // Text mode puts a CR before each line feed without looking at the byte ahead of it, so
    // "already\r\n" is stored with two CRs.
    const std::vector<Case> cases = {
        {"w", "line\nnext\n", "line\r\nnext\r\n"},
        {"wt", "\n\n", "\r\n\r\n"},
        {"w", "no end", "no end"},
        {"w", "already\r\n", "already\r\r\n"},
        {"wb", "raw\nbytes\r\n", "raw\nbytes\r\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        {
            // The inner scope destroys f before the file is read back, so buffered bytes have
            // reached the disk.
            DosFile f;
            ASSERT_TRUE(f.open(dir.file("out.txt"), c.mode));
            EXPECT_TRUE(f.write(c.text));
        }
        EXPECT_EQ(dir.read("out.txt"), c.stored) << c.mode << " " << c.text;
    }
}

TEST(DosFile, PrintfAppendsAndLongTextIsWhole) {
    TempDir dir;
    dir.write("log", "old\r\n");
    const std::string long_text(2000, 'L');
    {
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("log"), "at"));
        EXPECT_TRUE(f.printf("%-5s%d\n", "node", 3));
        EXPECT_TRUE(f.printf("%s\n", long_text.c_str()));
        // "old\r\n" is 5 bytes, "node 3\r\n" is 8, then come 2000 letters and a CR LF: 2015 in
        // all.
        EXPECT_EQ(f.size(), static_cast<long>(5 + 8 + 2000 + 2)) << "size counts buffered bytes";
    }
    EXPECT_EQ(dir.read("log"), "old\r\nnode 3\r\n" + long_text + "\r\n");
}

TEST(DosFile, OpenFailuresKeepErrno) {
    TempDir dir;
    DosFile f;
    // Linux lets a directory be opened for reading and fails only at the first read, so the
    // refusal has to be made at open time.
    EXPECT_FALSE(f.open(dir.path(), "r")) << "a directory is not an empty file";
    EXPECT_EQ(f.error_number(), EISDIR);
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(f.open(dir.file("missing.txt"), "r"));
    EXPECT_EQ(f.error_number(), ENOENT);
    EXPECT_FALSE(f.open(dir.file("no/such/dir/x.txt"), "w"));
    EXPECT_EQ(f.error_number(), ENOENT);
    EXPECT_FALSE(f.open(dir.file("x"), "q"));
    EXPECT_EQ(f.error_number(), EINVAL);
}

TEST(DosFile, OpensThroughDosPaths) {
    TempDir dir;
    ::mkdir(dir.file("Files").c_str(), 0755);
    dir.write("Files/SfFiles.Bbs", "entry\r\n");
    dos_path::map_drive('C', dir.path());
    DosFile f;
    ASSERT_TRUE(f.open("C:\\FILES\\SFFILES.BBS", "r"));
    EXPECT_EQ(pieces(f, 64), std::vector<std::string>{"entry\n"});
    // f is still open from the read; opening again replaces that stream.
    ASSERT_TRUE(f.open("c:\\files\\NEW.TXT", "w"));
    f.close();
    // Emptied here because no fixture does it for this test, and the last check uses a plain Linux
    // path.
    dos_path::clear_drives();
    EXPECT_TRUE(dos_path::is_regular_file(dir.file("Files/NEW.TXT"))) << "created as written";
}

TEST(DosFile, MoveHandsTheStreamOver) {
    TempDir dir;
    dir.write("m", "x\n");
    DosFile a;
    ASSERT_TRUE(a.open(dir.file("m"), "r"));
    // The source must report itself closed, or two objects would own one stream.
    DosFile b(std::move(a));
    EXPECT_FALSE(a.is_open());
    DosFile c;
    c = std::move(b);
    EXPECT_FALSE(b.is_open());
    EXPECT_EQ(pieces(c, 8), std::vector<std::string>{"x\n"});
}

TEST(DosFile, ExclusiveLockHeldByAnotherProcessIsAccessDenied) {
    TempDir dir;
    dir.write("DOOR.LOG", "");
    // One byte through ready tells the parent how locking went. Nothing is written to done:
    // closing it is the signal for the child to leave.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another node, holding the door log.
        ::close(done[1]);
        ::close(ready[0]);
        // A flock belongs to the open file description, so the child opens the file itself to be a
        // real rival.
        const int fd = ::open(dir.file("DOOR.LOG").c_str(), O_RDWR);
        char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        // Blocks until the parent closes done. The child has closed its own copy of the write end,
        // without which this read would never see the end.
        [[maybe_unused]] ssize_t r = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    // Waiting for the byte makes sure the lock is held before the parent tries for it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    DosFile f;
    ASSERT_TRUE(f.open(dir.file("DOOR.LOG"), "at"));
    EXPECT_FALSE(f.try_lock_exclusive());
    // flock reports a held lock as EWOULDBLOCK, so EACCES is a translation made by the class.
    EXPECT_EQ(f.error_number(), EACCES);

    ::close(done[1]);
    // The child's exit frees its lock; without the wait the next attempt could come too early.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(f.try_lock_exclusive()) << "free once the other node is done";
}

}  // namespace
}  // namespace dk
