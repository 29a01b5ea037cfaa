#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/files/dos_text_reader.h"
#include "kit/platform/fake_platform.h"
#include "tests/support/kit_fixture.h"

namespace dk {
namespace {

using testing::TempDir;

// Every piece gets() hands out until the end, as stored (NULs included).
std::vector<std::string> pieces(DosFile& f, std::size_t size) {
    std::vector<std::string> out;
    std::vector<char> buf(size);
    std::size_t n = 0;
    while (out.size() < 100 && f.gets(buf.data(), size, &n)) {
        EXPECT_EQ(buf[n], '\0');
        out.emplace_back(buf.data(), n);
    }
    return out;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    const char* mode;
    std::size_t size;
    std::vector<std::string> expected;
};

TEST(DosFile, ReadsLinesAsDosTextAndBinary) {
    using std::string_literals::operator""s;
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

// What gets() must hand out, worked out a byte at a time: the rules on
// their own, free of how the file is buffered. *consumed gets how far into
// the file the reads go.
std::vector<std::string> read_byte_by_byte(const std::string& bytes, bool text, std::size_t size,
                                           std::size_t* consumed) {
    std::vector<std::string> out;
    std::size_t i = 0;
    bool ended = false;
    while (!ended && i < bytes.size()) {
        std::string line;
        while (line.size() < size - 1 && i < bytes.size()) {
            const char c = bytes[i++];
            if (text && c == '\r') continue;
            if (text && c == '\x1A') {
                ended = true;
                break;
            }
            line.push_back(c);
            if (c == '\n') break;
        }
        if (!line.empty()) out.push_back(line);
    }
    *consumed = i;
    return out;
}

std::vector<std::string> all_pieces(DosFile& f, std::size_t size) {
    std::vector<std::string> out;
    std::vector<char> buf(size);
    std::size_t n = 0;
    while (f.gets(buf.data(), size, &n)) out.emplace_back(buf.data(), n);
    return out;
}

// What a DosTextReader over `in` hands out, with every line copied on
// through copy_line to `copy` (a text file) and, after each third line, a
// "|" written straight to it; *copied gets what the copy must then hold.
// Each line must keep the promises its flags make. With fast, the lines
// take_plain_lines gives go first: most are copied, some passed over or
// left for next(), and those with control bytes written straight to the
// copy between brackets.
std::vector<std::string> reader_pieces(DosFile& in, std::size_t size, const std::string& copy,
                                       std::string* copied, bool fast = false) {
    constexpr std::size_t guard = 32;
    std::vector<std::string> out;
    std::vector<char> buf(size + guard, '\x55');
    DosFile to;
    EXPECT_TRUE(to.open(copy, "w"));
    copied->clear();
    {
        DosTextReader reader(in, buf.data(), size);
        TextLine line;
        int fast_lines = 0;
        auto fate = [&](const char* text, std::size_t length, bool low) {
            const std::string piece = std::string(text, length) + '\n';
            EXPECT_LE(piece.size(), size - 1);
            EXPECT_EQ(std::string(text + length, 2), "\r\n");
            if (!low) {
                EXPECT_TRUE(std::none_of(text, text + length,
                                         [](char c) { return static_cast<unsigned char>(c) <= 0x1A; }))
                    << ::testing::PrintToString(piece);
            }
            ++fast_lines;
            if (fast_lines % 11 == 0) return LineFate::stop;
            out.push_back(piece);
            if (low) {
                const std::string bracketed = "[" + std::string(text, length) + "]\r\n";
                to.write_as_is(bracketed);
                *copied += bracketed;
                return LineFate::drop;
            }
            if (fast_lines % 7 == 0) return LineFate::drop;
            copied->append(text, length);
            *copied += "\r\n";
            return LineFate::copy;
        };
        while (out.size() < 100000 && ((fast && (reader.take_plain_lines(to, fate), true)), reader.next(&line))) {
            std::string piece(line.text, line.length);
            if (line.line_feed) piece += '\n';
            EXPECT_LE(piece.size(), size - 1);
            if (line.crlf) {
                EXPECT_TRUE(line.line_feed);
                EXPECT_EQ(std::string(line.text + line.length, 2), "\r\n");
            } else if (line.line_feed) {
                EXPECT_EQ(line.text[line.length], '\n');
            }
            if (!line.low_bytes) {
                EXPECT_TRUE(std::none_of(line.text, line.text + line.length,
                                         [](char c) { return static_cast<unsigned char>(c) <= 0x1A; }))
                    << ::testing::PrintToString(piece);
            }
            EXPECT_EQ(std::memcmp(buf.data() + size, std::string(guard, '\x55').data(), guard), 0)
                << "written past size";
            reader.copy_line(line, to);
            // A line's only line feed is its last byte.
            copied->append(line.text, line.length);
            if (line.line_feed) *copied += "\r\n";
            out.push_back(std::move(piece));
            if (out.size() % 3 == 0) {
                reader.flush();
                to.write_as_is("|");
                *copied += '|';
            }
        }
    }
    to.close();
    return out;
}

// Checks a DosTextReader over the file against gets' lines, the copy it
// made and where it left the file.
void expect_reader_reads(const std::string& path, const char* mode, std::size_t size,
                         const std::vector<std::string>& expected, std::size_t consumed,
                         const std::string& what, bool also_fast = true) {
    for (const bool fast : {false, true}) {
        if (fast && !also_fast) continue;
        DosFile f;
        ASSERT_TRUE(f.open(path, mode));
        std::string copied;
        const std::string copy = path + ".copy";
        const std::string how = fast ? " (fast)" : "";
        EXPECT_TRUE(reader_pieces(f, size, copy, &copied, fast) == expected) << "reader: " << what << how;
        EXPECT_EQ(f.tell(), static_cast<long>(consumed)) << "reader: " << what << how;
        EXPECT_TRUE(testing::read_path(copy) == copied) << "reader's copy: " << what << how;
    }
}

// Ordinary listing lines up to exactly `length` bytes.
std::string listing_filler(std::size_t length) {
    std::string text;
    while (text.size() < length) {
        text += "FILE" + std::to_string(text.size()) + ".ZIP   12345 01-02-95  something\r\n";
    }
    text.resize(length);
    return text;
}

TEST(DosFile, LinesAcrossTheStreamBufferEndReadAsByteByByte) {
    using std::string_literals::operator""s;
    constexpr std::size_t edge = DosFile::buffer_size;
    struct Tail {
        const char* name;
        std::string bytes;
    };
    // Each tail is placed so that its bytes fall on either side of where
    // the stream's buffer ends.
    const std::vector<Tail> tails = {
        {"CR LF", "\r\nnext line\r\n"},
        {"lone CRs", "a\r\r\rb\r\n\r"},
        {"Ctrl-Z", "ab\x1A" "cd\r\nnot read\r\n"},
        {"NUL bytes", "x\0\0y\r\n\0"s},
        {"high and control bytes", "\x02\xE9\x80\t\x1B\x7F\xFF\r\n"},
        {"long line", std::string(300, 'L') + "\r\n"},
    };
    // Close to the edge input goes a byte or a word at a time; further off
    // in whole blocks, which small buffers never get to use.
    const std::vector<std::size_t> near_sizes = {2, 4, 9, 17, 33, 257, 2 * edge + 10};
    const std::vector<std::size_t> far_sizes = {17, 33, 257};
    TempDir dir;
    for (const Tail& tail : tails) {
        for (std::size_t before : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40}) {
            const std::string bytes = listing_filler(edge - before) + tail.bytes + "end";
            dir.write("in.txt", bytes);
            for (const char* mode : {"r", "rb"}) {
                for (std::size_t size : before < 10 ? near_sizes : far_sizes) {
                    std::size_t consumed = 0;
                    const auto expected = read_byte_by_byte(bytes, mode[1] != 'b', size, &consumed);
                    DosFile f;
                    ASSERT_TRUE(f.open(dir.file("in.txt"), mode));
                    EXPECT_TRUE(all_pieces(f, size) == expected)
                        << tail.name << ", " << before << " bytes before the edge, " << mode << ", size "
                        << size;
                    EXPECT_EQ(f.tell(), static_cast<long>(consumed))
                        << tail.name << ", " << before << ", " << mode << ", size " << size;
                    // Tiny sizes make the reader read as gets does, at a
                    // piece a byte; the small file below has those.
                    if (size >= 17)
                        expect_reader_reads(dir.file("in.txt"), mode, size, expected, consumed,
                                            std::string(tail.name) + ", " + std::to_string(before) + ", " +
                                                mode + ", size " + std::to_string(size));
                }
            }
        }
    }
}

// Every piece gets() hands out, each read into a buffer of exactly `size`
// bytes followed by a guard that must stay as it was.
std::vector<std::string> guarded_pieces(DosFile& f, std::size_t size) {
    constexpr std::size_t guard = 32;
    std::vector<std::string> out;
    std::vector<char> buf(size + guard, '\x55');
    std::size_t n = 0;
    while (f.gets(buf.data(), size, &n)) {
        out.emplace_back(buf.data(), n);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_EQ(std::string(buf.data() + size, guard), std::string(guard, '\x55')) << "written past size";
    }
    return out;
}

TEST(DosFile, StopBytesAtEveryOffsetReadAsByteByByte) {
    using std::string_literals::operator""s;
    // Text around the byte under test holds bytes from 0x80 up (negative
    // as signed chars) and control bytes that stop nothing.
    const std::string text = "F\xE9" "00\x80" "1.ZIP\x1B \xFF\x19" "12\x00" "34 03-14-95\x02 \x7F\x1C" "door for DOS ok"s;
    const std::vector<std::string> stops = {"\r\n", "\r", "\n", "\x1A", "\r\r\n", "\r\x1A", "\xFF\r\n", "\x02\n"};
    const std::size_t sizes[] = {2, 3, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 41, 42, 64, 257};
    TempDir dir;
    for (const std::string& stop : stops) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            std::string line;
            while (line.size() < offset) line += text;
            line.resize(offset);
            const std::string bytes = line + stop + text + "\r\n" + text.substr(0, offset % 19) + "\n";
            dir.write("in.txt", bytes);
            for (const char* mode : {"r", "rb"}) {
                for (std::size_t size : sizes) {
                    std::size_t consumed = 0;
                    const auto expected = read_byte_by_byte(bytes, mode[1] != 'b', size, &consumed);
                    DosFile f;
                    ASSERT_TRUE(f.open(dir.file("in.txt"), mode));
                    EXPECT_TRUE(guarded_pieces(f, size) == expected)
                        << "stop " << ::testing::PrintToString(stop) << " at " << offset << ", " << mode
                        << ", size " << size;
                    EXPECT_EQ(f.tell(), static_cast<long>(consumed))
                        << "stop " << ::testing::PrintToString(stop) << " at " << offset << ", " << mode
                        << ", size " << size;
                    // The fast way at the sizes around its edges.
                    const bool fast = size == 9 || size == 17 || size == 33 || size == 42 || size == 257;
                    expect_reader_reads(dir.file("in.txt"), mode, size, expected, consumed,
                                        "stop " + ::testing::PrintToString(stop) + " at " +
                                            std::to_string(offset) + ", " + mode + ", size " + std::to_string(size),
                                        fast);
                }
            }
        }
    }
}

// Lines read where they stand in the stream's buffer leave it and the file
// as they were: the file goes on after the last line read, and a seek back
// reads the file as it is.
TEST(DosFile, SeekBackAfterReadingInPlaceReadsTheFile) {
    TempDir dir;
    dir.write("in.txt", "one\r\ntwo\r\nthree\r\n");
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
    char buf[64];
    {
        DosTextReader reader(f, buf, sizeof buf);
        TextLine line;
        ASSERT_TRUE(reader.next(&line));
        EXPECT_EQ(std::string(line.text, line.length), "one");
        ASSERT_TRUE(reader.next(&line));
        EXPECT_EQ(std::string(line.text, line.length), "two");
        EXPECT_NE(line.text, buf) << "read in place";
    }
    EXPECT_EQ(f.tell(), 10);
    ASSERT_TRUE(f.seek(0));
    EXPECT_EQ(all_pieces(f, sizeof buf), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
    std::vector<char> raw(32);
    ASSERT_TRUE(f.open(dir.file("in.txt"), "rb"));  // and the file itself is as it was
    EXPECT_EQ(std::string(raw.data(), f.read(raw.data(), raw.size())), "one\r\ntwo\r\nthree\r\n");
}

// A file the BBS goes on writing to while it is read ends where it ended
// at the open, whether it was read whole at once or a buffer at a time,
// by lines or raw.
TEST(DosFile, ReadsOnlyAsFarAsTheFileReachedAtItsOpen) {
    TempDir dir;
    for (const std::size_t lines : {std::size_t{3}, std::size_t{40'000}}) {
        std::string before;
        for (std::size_t i = 0; i < lines; ++i) before += "FILE" + std::to_string(i) + ".ZIP  1,234 01-02-93 text\r\n";
        for (const char* mode : {"r", "rb"}) {
            dir.write("growing.bbs", before);
            DosFile f;
            ASSERT_TRUE(f.open_regular(dir.file("growing.bbs"), mode));
            const int writer = ::open(dir.file("growing.bbs").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(writer, 0);
            auto append = [&] {
                const std::string more = "LATE.ZIP  99 01-02-93 appended\r\n";
                ASSERT_EQ(::write(writer, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            };
            append();
            std::string got;
            std::vector<char> buf(300);
            std::size_t n = 0;
            const bool text = mode[1] == '\0';
            if (text) {
                while (f.gets(buf.data(), buf.size(), &n)) {
                    got.append(buf.data(), n);
                    append();
                }
            } else {
                while ((n = f.read(buf.data(), buf.size())) > 0) {
                    got.append(buf.data(), n);
                    append();
                }
            }
            ::close(writer);
            std::string expected = before;
            if (text) expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
            EXPECT_EQ(got.size(), expected.size()) << lines << " lines, " << mode;
            EXPECT_TRUE(got == expected) << lines << " lines, " << mode;
        }
    }
}

// Files read one after another through one lent buffer read as each would
// through its own; the buffer grows for a larger file only, and a file
// larger than the whole-file limit reads through it a piece at a time.
TEST(DosFile, FilesReadThroughOneLentBufferReadAsThroughTheirOwn) {
    TempDir dir;
    const std::size_t sizes[] = {10, 200'000, 0, 5, 3'000'000, 70'000, 900'000, 1};
    ReadBuffer buffer;
    std::size_t grown = 0;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        std::string bytes;
        while (bytes.size() < sizes[k]) bytes += "L" + std::to_string(k) + "-" + std::to_string(bytes.size()) + "\r\n";
        bytes.resize(sizes[k]);
        const std::string name = "f" + std::to_string(k);
        dir.write(name, bytes);
        DosFile own, lent;
        ASSERT_TRUE(own.open_regular(dir.file(name), "r"));
        ASSERT_TRUE(lent.open_regular(dir.file(name), "r", &buffer));
        EXPECT_TRUE(all_pieces(lent, 257) == all_pieces(own, 257)) << sizes[k] << " bytes";
        if (buffer.capacity() > grown) {
            EXPECT_LT(grown, sizes[k] + 1) << "grown only for a larger file";
            grown = buffer.capacity();
        }
    }
    EXPECT_LE(buffer.capacity(), DosFile::bulk_buffer_size + DosFile::buffer_size);
}

TEST(DosFile, LinesOfExactlyTheBufferSize) {
    struct Case {
        std::string bytes;
        std::size_t size;
        std::vector<std::string> expected;
    };
    const std::string a15(15, 'a'), a16(16, 'a'), a31(31, 'a'), a32(32, 'a');
    const std::vector<Case> cases = {
        {a15 + "\n" + a16 + "\n", 17, {a15 + "\n", a16, "\n"}},
        {a15 + "\r\n" + a15 + "\r\r\n", 17, {a15 + "\n", a15 + "\n"}},
        {a16 + "\r\n", 17, {a16, "\n"}},
        {a32 + "\x1A", 33, {a32}},
        {a31 + "\r\n" + a32 + "\x1A" "x", 33, {a31 + "\n", a32}},
        {a32 + a32 + "\n", 33, {a32, a32, "\n"}},
        {a31 + "\r" + "b\n", 33, {a31 + "b", "\n"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("in.txt", c.bytes);
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
        EXPECT_TRUE(guarded_pieces(f, c.size) == c.expected) << ::testing::PrintToString(c.bytes);
    }
}

TEST(DosFile, LineLongerThanTheStreamBufferIsWhole) {
    constexpr std::size_t edge = DosFile::buffer_size;
    std::string line;
    for (std::size_t i = 0; line.size() < 3 * edge; ++i) line += static_cast<char>('A' + i % 26);
    TempDir dir;
    dir.write("in.txt", "first\r\n" + line + "\r\nlast");
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
    EXPECT_TRUE(all_pieces(f, 4 * edge) == (std::vector<std::string>{"first\n", line + "\n", "last"}));
}

TEST(DosFile, TextWrittenThenRewoundReadsBackAndGoesOn) {
    // As the node log is used: "w+t", lines written across several stream
    // buffers, read back from the start, and written to again at the end.
    constexpr std::size_t edge = DosFile::buffer_size;
    std::vector<std::string> lines;
    std::string stored;
    for (std::size_t i = 0; stored.size() < 3 * edge; ++i) {
        std::string line = i % 97 == 0 ? std::string() : std::string(i % 150, static_cast<char>('a' + i % 26));
        if (i == 500) line = std::string(edge + 3, 'W');
        lines.push_back(line + "\n");
        stored += line + "\r\n";
    }
    TempDir dir;
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("NODE1.LOG"), "w+t"));
    std::string unwritten;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Some lines go out in pieces, one over several calls.
        if (i % 7 == 3) {
            unwritten = lines[i];
            continue;
        }
        ASSERT_TRUE(f.write(unwritten + lines[i].substr(0, lines[i].size() / 2)));
        ASSERT_TRUE(f.write(lines[i].substr(lines[i].size() / 2)));
        unwritten.clear();
    }
    ASSERT_TRUE(unwritten.empty());
    EXPECT_EQ(f.size(), static_cast<long>(stored.size()));
    EXPECT_EQ(f.tell(), static_cast<long>(stored.size()));

    f.rewind();
    EXPECT_TRUE(all_pieces(f, edge + 10) == lines);
    EXPECT_EQ(f.tell(), static_cast<long>(stored.size()));
    ASSERT_TRUE(f.write("after reading\n"));
    stored += "after reading\r\n";
    EXPECT_EQ(f.size(), static_cast<long>(stored.size()));

    // A seek into the middle reads on from there.
    const std::size_t middle = stored.find("\r\n", edge) + 2;
    ASSERT_TRUE(f.seek(static_cast<long>(middle)));
    std::size_t consumed = 0;
    EXPECT_TRUE(all_pieces(f, 300) == read_byte_by_byte(stored.substr(middle), true, 300, &consumed));
    f.close();
    EXPECT_TRUE(dir.read("NODE1.LOG") == stored);
}

TEST(DosFile, TextReadAfterCtrlZResumesOnlyAfterRewind) {
    TempDir dir;
    dir.write("z.txt", "a\r\n\x1A" "b\r\n");
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("z.txt"), "r"));
    char buf[16];
    EXPECT_EQ(f.read(buf, sizeof buf), 2u);
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);
    f.rewind();
    EXPECT_EQ(pieces(f, 16), std::vector<std::string>{"a\n"});
}

TEST(DosFile, WritesTextWithCrLfAndBinaryPlain) {
    struct Case {
        const char* mode;
        std::string text;
        std::string stored;
    };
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
            DosFile f;
            ASSERT_TRUE(f.open(dir.file("out.txt"), c.mode));
            EXPECT_TRUE(f.write(c.text));
        }
        EXPECT_EQ(dir.read("out.txt"), c.stored) << c.mode << " " << c.text;
    }
}

TEST(DosFile, TextWritesOfEveryShapeStoreCrLf) {
    // Pieces of many lengths, with line feeds anywhere or nowhere, written
    // until the stream's buffer has been filled and emptied at many points.
    constexpr std::size_t edge = DosFile::buffer_size;
    std::vector<std::string> pieces;
    std::string stored;
    for (std::size_t i = 0; stored.size() < 3 * edge; ++i) {
        std::string piece;
        for (std::size_t k = 0; k < i % 71; ++k) piece += static_cast<char>(k % 5 == 4 ? '\xE9' : 'a' + (i + k) % 26);
        if (i % 3 == 0) piece += '\n';
        if (i % 11 == 5 && !piece.empty()) piece[piece.size() / 2] = '\n';
        if (i % 13 == 7) piece = "\n\n" + piece + "\r\n";
        if (i == 900) piece = std::string(edge + 5, 'W') + "\n";
        pieces.push_back(piece);
        for (char c : piece) stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    TempDir dir;
    {
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("out.txt"), "w"));
        for (const std::string& piece : pieces) ASSERT_TRUE(f.write(piece));
        EXPECT_EQ(f.tell(), static_cast<long>(stored.size()));
    }
    EXPECT_TRUE(dir.read("out.txt") == stored);
}

TEST(DosFile, TextLineMeetingTheEndOfTheStreamBuffer) {
    // A line and its CR that just fit what is left of the stream's buffer,
    // that miss by one, and that leave a byte over.
    constexpr std::size_t edge = DosFile::buffer_size;
    TempDir dir;
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("out.txt"), "w"));
    std::string stored;
    for (std::size_t room : {1, 2, 3, 16, 17, 18, 33}) {
        for (std::size_t length : {room - 1, room, room + 1}) {
            if (length == 0) continue;
            ASSERT_TRUE(f.flush());
            const std::string filler(edge - room, 'f');
            const std::string line = std::string(length - 1, '\xE9') + "\n";
            ASSERT_TRUE(f.write(filler));
            ASSERT_TRUE(f.write(line));
            stored += filler + line.substr(0, length - 1) + "\r\n";
        }
    }
    f.close();
    EXPECT_TRUE(dir.read("out.txt") == stored);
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
        EXPECT_EQ(f.size(), static_cast<long>(5 + 8 + 2000 + 2)) << "size counts buffered bytes";
    }
    EXPECT_EQ(dir.read("log"), "old\r\nnode 3\r\n" + long_text + "\r\n");
}

TEST(DosFile, OpenFailuresKeepErrno) {
    TempDir dir;
    DosFile f;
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
    ASSERT_TRUE(f.open("c:\\files\\NEW.TXT", "w"));
    f.close();
    dos_path::clear_drives();
    EXPECT_TRUE(dos_path::is_regular_file(dir.file("Files/NEW.TXT"))) << "created as written";
}

// What is planted where the door creates a file is never written through
// nor waited on, and a look-alike differing in case is not taken for it.
TEST(DosFile, FilesTheDoorCreatesAreNeverLinksPipesOrTwins) {
    TempDir dir;
    dir.write("victim", "precious");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("1.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nothing-yet").c_str(), dir.file("2.TXT").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("3.TXT").c_str(), 0644), 0);
    dir.write("4.txt", "the BBS's own");
    struct Case {
        const char* name;
        const char* mode;
        int error;
    };
    const Case cases[] = {
        {"1.TXT", "w", ELOOP}, {"2.TXT", "w", ELOOP}, {"1.TXT", "w+t", ELOOP},
        {"3.TXT", "w", ENXIO},   // no reader: the open does not wait for one
        {"3.TXT", "w+t", EINVAL},
    };
    for (const Case& c : cases) {
        DosFile f;
        EXPECT_FALSE(f.open(dir.file(c.name), c.mode)) << c.name << " " << c.mode;
        EXPECT_EQ(f.error_number(), c.error) << c.name << " " << c.mode;
    }
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_FALSE(dos_path::exists(dir.file("nothing-yet")));

    DosFile f;
    ASSERT_TRUE(f.open(dir.file("4.TXT"), "w"));
    ASSERT_TRUE(f.write("new list\n"));
    ASSERT_TRUE(f.close());
    EXPECT_EQ(dir.read("4.TXT"), "new list\r\n");
    EXPECT_EQ(dir.read("4.txt"), "the BBS's own");
}

// One failed write and the file is known to lack it: nothing written after
// it reaches the file, even once the disk would take it again.
TEST(DosFile, AFailedWriteMarksTheFile) {
    platform::FakePlatform fake;
    TempDir dir;
    DosFile f;
    ASSERT_TRUE(f.open(dir.file("out"), "w"));
    ASSERT_TRUE(f.write(std::string(DosFile::buffer_size - 10, 'a')));
    fake.files.fail({.call = platform::FileCall::write, .error = ENOSPC, .path_part = "out"});
    EXPECT_FALSE(f.write(std::string(100, 'b')));
    EXPECT_TRUE(f.write_failed());
    EXPECT_EQ(f.error_number(), ENOSPC);
    EXPECT_FALSE(f.write("later\n"));
    EXPECT_FALSE(f.flush());
    EXPECT_FALSE(f.close());
    EXPECT_EQ(dir.read("out"), "");
    EXPECT_EQ(fake.files.failures, 1);
}

// The fake's failures: the nth call of a kind, once or for good, on a path,
// and the half write of a disk filling up.
TEST(FakeFiles, FailsTheNthCallOfAKind) {
    platform::FakePlatform fake;
    TempDir dir;
    struct Case {
        platform::FileFault fault;
        std::vector<long> results;   // of five writes of 10 bytes to "x": bytes, or -errno
    };
    using platform::FileCall;
    const std::vector<Case> cases = {
        {{.call = FileCall::write, .nth = 2, .error = ENOSPC, .path_part = ""}, {10, -ENOSPC, 10, 10, 10}},
        {{.call = FileCall::write, .nth = 2, .error = EIO, .for_good = true, .path_part = ""},
         {10, -EIO, -EIO, -EIO, -EIO}},
        {{.call = FileCall::write, .nth = 2, .error = ENOSPC, .for_good = true, .path_part = "", .partial = true},
         {10, 5, -ENOSPC, -ENOSPC, -ENOSPC}},
        {{.call = FileCall::write, .nth = 1, .error = EIO, .for_good = true, .path_part = "other"}, {10, 10, 10, 10, 10}},
        {{.call = FileCall::sync, .nth = 1, .error = EIO, .for_good = true, .path_part = ""}, {10, 10, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        fake.files.clear_faults();
        fake.files.fail(c.fault);
        const platform::FileResult opened = fake.files.open(dir.file("x"), platform::open_write | platform::open_create, 0644);
        ASSERT_TRUE(opened.ok());
        std::vector<long> got;
        const platform::WritePiece piece{"0123456789", 10};
        for (int i = 0; i < 5; ++i) {
            const platform::FileResult r = fake.files.write(static_cast<int>(opened.value), &piece, 1);
            got.push_back(r.ok() ? static_cast<long>(r.value) : -r.error);
        }
        fake.files.close(static_cast<int>(opened.value));
        EXPECT_EQ(got, c.results);
    }
    EXPECT_EQ(fake.files.calls(platform::FileCall::write, "x"), 25);
    EXPECT_EQ(fake.files.calls(platform::FileCall::write, "other"), 0);
}

// A file written behind gets every byte in order, however the writes fall
// on the buffers' edges, and says where it stands at any time.
TEST(DosFile, WrittenBehindHoldsEveryByteInOrder) {
    platform::FakePlatform fake;
    TempDir dir;
    for (const char* mode : {"w", "wb"}) {
        const bool text = mode[1] != 'b';
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("out"), mode, 4096));
        ASSERT_TRUE(f.write_behind());
        std::string expected;
        std::uint32_t seed = 15;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t n = (seed >> 16) % (i % 100 == 0 ? 9000 : 300);
            std::string piece(n, static_cast<char>('a' + i % 26));
            if (n > 0 && seed % 3 == 0) piece[n / 2] = '\n';
            if (seed % 5 == 0) {
                ASSERT_TRUE(f.write_as_is(piece));
                expected += piece;
            } else {
                ASSERT_TRUE(f.write(piece));
                for (char c : piece) expected += c == '\n' && text ? std::string("\r\n") : std::string(1, c);
            }
            if (i % 700 == 0) {
                EXPECT_EQ(f.size(), static_cast<long>(expected.size())) << mode << " " << i;
                EXPECT_EQ(f.tell(), static_cast<long>(expected.size())) << mode << " " << i;
            }
        }
        EXPECT_TRUE(f.printf("%d lines\n", 3000));
        expected += text ? "3000 lines\r\n" : "3000 lines\n";
        EXPECT_TRUE(f.close());
        EXPECT_TRUE(dir.read("out") == expected) << mode;
    }
}

// A write behind that fails shows at a later write or at the close, and
// nothing written after it reaches the file, even where the disk would
// take it again.
TEST(DosFile, AFailedWriteBehindEndsTheFileThere) {
    struct Case {
        int nth;
        bool partial, for_good;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, false, false}, Case{3, false, true}, Case{2, true, false},
                          Case{4, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "write " << c.nth << (c.partial ? ", half" : "")
                                          << (c.for_good ? ", for good" : ", once"));
        platform::FakePlatform fake;
        TempDir dir;
        DosFile f;
        ASSERT_TRUE(f.open(dir.file("out"), "w", 4096));
        ASSERT_TRUE(f.write_behind());
        fake.files.fail({.call = platform::FileCall::write, .nth = c.nth, .error = ENOSPC, .for_good = c.for_good,
                         .path_part = "out", .partial = c.partial});
        std::string expected;
        int refused = 0;
        for (int i = 0; i < 40; ++i) {
            const std::string piece(1000, static_cast<char>('a' + i % 26));
            if (!f.write_as_is(piece)) ++refused;
            expected += piece;
        }
        EXPECT_GT(refused, 0) << "seen before the close";
        EXPECT_TRUE(f.write_failed());
        EXPECT_EQ(f.error_number(), ENOSPC);
        EXPECT_FALSE(f.flush());
        EXPECT_FALSE(f.close());
        const std::string got = dir.read("out");
        EXPECT_LT(got.size(), 4096u * c.nth);
        EXPECT_EQ(expected.compare(0, got.size(), got), 0) << "only what came before the failure";
    }
}

TEST(DosFile, MoveHandsTheStreamOver) {
    TempDir dir;
    dir.write("m", "x\n");
    DosFile a;
    ASSERT_TRUE(a.open(dir.file("m"), "r"));
    DosFile b(std::move(a));
    EXPECT_FALSE(a.is_open());
    DosFile c;
    c = std::move(b);
    EXPECT_FALSE(b.is_open());
    EXPECT_EQ(pieces(c, 8), std::vector<std::string>{"x\n"});
}

TEST(DosFile, ExclusiveLockHeldByAnotherProcessWouldBlock) {
    TempDir dir;
    dir.write("DOOR.LOG", "");
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another node, holding the door log.
        ::close(done[1]);
        ::close(ready[0]);
        const int fd = ::open(dir.file("DOOR.LOG").c_str(), O_RDWR);
        char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        [[maybe_unused]] ssize_t r = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    DosFile f;
    ASSERT_TRUE(f.open(dir.file("DOOR.LOG"), "at"));
    EXPECT_FALSE(f.try_lock_exclusive());
    EXPECT_EQ(f.error_number(), EWOULDBLOCK) << "busy, which is not a refusal (EACCES)";

    ::close(done[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(f.try_lock_exclusive()) << "free once the other node is done";
}

}  // namespace
}  // namespace dk
