// tavlen-areas' readers of what uploads and sysops write: any bytes as a
// FILES.BBS, a DESCRIPT.ION, a FILE_ID.DIZ and a file name, turned into
// listing lines. Every line the door will read must stay whole: at most
// 255 bytes before its CR LF, no Ctrl-Z, a continuation line starting with
// 0x02, and an entry name without blanks or control bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "areas/descriptions.h"
#include "areas/listing_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavlen::areas;
    if (size < 9) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 9), size - 9);
    std::uint64_t file_size = 0;
    for (int i = 0; i < 8; ++i) file_size = file_size << 8 | data[i];
    const std::size_t name_length = data[8];
    const std::string_view raw_name = bytes.substr(0, std::min(name_length, bytes.size()));
    const std::string_view text = bytes.substr(raw_name.size());

    Entry e;
    e.name = listing_name(raw_name.empty() ? std::string_view("X") : raw_name);
    e.size = file_size;
    e.mtime = static_cast<std::int64_t>(file_size % 4102444800ull);
    const DescriptionFile files_bbs = parse_files_bbs(text);
    const DescriptionFile descript = parse_descript_ion(text);
    const std::string* found = files_bbs.find(raw_name);
    if (found == nullptr) found = descript.find(raw_name);
    e.description = description_lines(found != nullptr ? *found : text);

    for (char c : e.name)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) std::abort();
    const std::string out = format_entry(e);
    std::size_t start = 0;
    bool first = true;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        if (end == std::string::npos || end - start > max_line_bytes) std::abort();
        const std::string_view line(out.data() + start, end - start);
        if (line.find('\x1A') != std::string_view::npos || line.find('\n') != std::string_view::npos) std::abort();
        if (!first && (line.empty() || line[0] != '\x02')) std::abort();
        if (first && line.compare(0, e.name.size(), e.name) != 0) std::abort();
        first = false;
        start = end + 2;
    }
    return 0;
}
