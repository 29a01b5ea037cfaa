// The fast listing reader against the plain reference on any bytes: the
// first byte picks the line size, the second the file buffer and the next
// two the answers; both readers must hand out the same lines, copy the same
// bytes and leave the file at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/files/dos_text_reader.h"
#include "tests/support/line_reader_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    dk::testing::ReaderAnswers answers;
    answers.line_size = data[0] < 128 ? 2 + data[0] : 257;
    answers.file_buffer = data[1] < 200 ? 1 + data[1] : dk::DosFile::buffer_size;
    answers.seed = static_cast<std::uint32_t>(data[2] | data[3] << 8);
    dk::fuzz::write_file("SFFILES.BBS", std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
    const std::string in = dk::fuzz::scratch_file("SFFILES.BBS");
    const auto fast = dk::testing::drive_reader<dk::DosTextReader>(in, dk::fuzz::scratch_file("FAST.TXT"), answers);
    const auto plain = dk::testing::drive_reader<dk::PlainTextReader>(in, dk::fuzz::scratch_file("PLAIN.TXT"), answers);
    const char* disagreement = nullptr;
    if (!fast.opened || !plain.opened) disagreement = "a file did not open";
    else if (!fast.broken.empty()) disagreement = fast.broken.c_str();
    else if (!plain.broken.empty()) disagreement = plain.broken.c_str();
    else if (fast.lines != plain.lines) disagreement = "the lines differ";
    else if (fast.copy != plain.copy) disagreement = "the copies differ";
    else if (fast.left_at != plain.left_at) disagreement = "the file is left at another place";
    if (disagreement != nullptr) {
        std::fprintf(stderr, "fast and plain readers disagree: %s\n", disagreement);
        std::abort();
    }
    dk::fuzz::remove_scratch_files();
    return 0;
}
