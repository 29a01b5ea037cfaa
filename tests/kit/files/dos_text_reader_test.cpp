#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/files/dos_text_reader.h"
#include "tests/support/kit_fixture.h"
#include "tests/support/line_reader_agreement.h"

namespace dk {
namespace {

using testing::ReaderAnswers;
using testing::ReaderRun;
using testing::TempDir;

// The fast listing reader against the plain one on files of every shape,
// read through file buffers that cut lines anywhere, with line sizes that
// cut them too, and with the answers of several seeds: both must hand out
// the same lines, copy the same bytes and leave the file at the same place.
TEST(DosTextReader, AgreesWithThePlainReaderOnEveryShapeOfFile) {
    using std::string_literals::operator""s;
    std::string long_line(600, 'x');
    std::string many;
    for (int i = 0; i < 300; ++i) many += "F" + std::to_string(i) + ".ZIP  1,234 01-02-93 \x02more\x02\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"CR LF lines", "ONE.ZIP   12 01-02-93 a\r\nTWO.ZIP   34 01-02-93 b\r\n"},
        {"LF lines", "one\ntwo\nthree\n"},
        {"no line end at the end", "one\r\nlast"},
        {"CR alone and doubled", "a\rb\r\r\nc\r\r\r\nd\r"},
        {"Ctrl-Z in the middle", "kept\r\ncut\x1Ahere\r\nnever\r\n"},
        {"Ctrl-Z first", "\x1A" "nothing\r\n"},
        {"NUL and markers", "a\0b\x02" "c\r\n\x02" "cont\r\n\x02\r\n"s},
        {"tabs and high bytes", "\tT\xB0\xDB\r\n\xFF\xFE\r\n \r\n"},
        {"line of 255 and 256 and 257", std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\r\n" +
                                            std::string(257, 'c') + "\r\n"},
        {"long line", long_line + "\r\n" + long_line + "\n"},
        {"CR before the buffer's end", std::string(15, 'p') + "\r\n" + std::string(14, 'q') + "\r\r\n"},
        {"empty lines", "\r\n\r\n\n\r\n"},
        {"binary junk", "\x01\x1B[0m\x7F\x80\r\x0A\x1A\x1B\r\n"s},
        {"many entries with markers", many},
    };
    const std::size_t line_sizes[] = {2, 3, 17, 257};
    const std::size_t file_buffers[] = {3, 16, 100, DosFile::buffer_size};
    TempDir dir;
    for (const auto& c : cases) {
        dir.write("in.bbs", c.bytes);
        for (const std::size_t line_size : line_sizes) {
            for (const std::size_t file_buffer : file_buffers) {
                for (const std::uint32_t seed : {0u, 1u, 2u}) {
                    const ReaderAnswers answers{seed, line_size, file_buffer};
                    const ReaderRun fast = testing::drive_reader<DosTextReader>(dir.file("in.bbs"), dir.file("fast.txt"), answers);
                    const ReaderRun plain =
                        testing::drive_reader<PlainTextReader>(dir.file("in.bbs"), dir.file("plain.txt"), answers);
                    const std::string what = std::string(c.name) + ", line size " + std::to_string(line_size) +
                                             ", buffer " + std::to_string(file_buffer) + ", seed " + std::to_string(seed);
                    ASSERT_TRUE(fast.opened && plain.opened) << what;
                    EXPECT_EQ(fast.broken, "") << what;
                    EXPECT_EQ(plain.broken, "") << what;
                    EXPECT_TRUE(fast.lines == plain.lines) << what;
                    EXPECT_TRUE(fast.copy == plain.copy) << what;
                    EXPECT_EQ(fast.left_at, plain.left_at) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace dk
