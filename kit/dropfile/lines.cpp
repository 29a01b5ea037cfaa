// The reading rules the text drop files share: lines read with a length
// limit (the rest of a longer line is read as the next line), leading
// numbers, name case, and the verbatim raw_lines kept for the write-back.
//
// Case changes are ASCII only: the upper half of the code page (accented
// letters, box characters) is left as the BBS wrote it.
#include <cstring>

#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/textutil/letter_case.h"

namespace dk {

namespace {

bool starts_word(char before) {
    return before == ' ' || before == '\t' || before == ',' || before == '-' || before == '.';
}

}  // namespace

DropFileState dropfile_state;

void reset_dropfile_state() { dropfile_state = DropFileState{}; }

void proper_case(char* text) {
    if (!text || !*text) return;
    for (char* p = text; *p; ++p) *p = lower_case(*p);
    text[0] = upper_case(text[0]);
    dropfile::strip_line_feed(text);
    for (char* p = text + 1; *p; ++p)
        if (starts_word(p[-1])) *p = upper_case(*p);
}

namespace dropfile {

constexpr std::size_t work_line_limit = 254;
constexpr std::size_t raw_line_limit = 79;

bool LineReader::next(char* buf, std::size_t limit) {
    std::size_t length = 0;
    buf[0] = '\0';
    if (!file_.gets(buf, limit + 1, &length)) {
        buf[0] = '\0';
        complete_ = true;
        return false;
    }
    // Short of the limit means the line feed or the end of the file came
    // first; at the limit, only a line feed in the last place completes it.
    complete_ = length < limit || (length > 0 && buf[length - 1] == '\n');
    return true;
}

bool LineReader::next_work(std::string& line) {
    char buf[work_line_limit + 1];
    bool ok = next(buf, work_line_limit);
    line.assign(buf);
    return ok;
}

bool LineReader::next_whole(std::string& line) {
    if (!next_work(line)) return false;
    skip_rest();
    return true;
}

void LineReader::skip_rest() {
    char rest[work_line_limit + 1];
    while (!complete_ && next(rest, work_line_limit)) {
    }
}

bool LineReader::next_raw(int index) {
    ensure_raw_lines();
    if (index < 0 || index >= raw_line_count) return false;
    return next(dropfile_state.raw_lines[static_cast<std::size_t>(index)].data(), raw_line_limit);
}

bool DropFileLines::open(const std::string& path, bool write_back) {
    if (!file.open(path, "r")) return false;
    if (write_back) ensure_raw_lines();
    return true;
}

std::int16_t DropFileLines::number() const { return leading_number16(line.c_str()); }

std::int32_t leading_number32(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Unsigned arithmetic: an endless run of digits wraps instead of overflowing.
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int16_t leading_number16(const char* text) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(leading_number32(text)));
}

void strip_line_feed(char* text) {
    if (!text) return;
    std::size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') text[n - 1] = '\0';
}

void ensure_raw_lines() {
    if (dropfile_state.raw_lines.size() != static_cast<std::size_t>(raw_line_count)) {
        dropfile_state.raw_lines.assign(raw_line_count, std::array<char, 81>{});
    }
}

void allocate_raw_lines() { dropfile_state.raw_lines.assign(raw_line_count, std::array<char, 81>{}); }

void release_raw_lines() {
    dropfile_state.raw_lines.clear();
    dropfile_state.raw_lines.shrink_to_fit();
}

const char* raw_line(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= dropfile_state.raw_lines.size()) return "";
    const auto& line = dropfile_state.raw_lines[static_cast<std::size_t>(index)];
    // Keeps a buffer that lost its terminator from being read past its end.
    if (!std::memchr(line.data(), '\0', line.size())) return "";
    return line.data();
}

void write_raw(DosFile& out, int index) { out.write(std::string_view(raw_line(index))); }

bool commit_write_back(FileReplacement& replacement) {
    if (replacement.commit()) return true;
    sysop_message("\aDrop file " + replacement.failure() + "\a\n");
    return false;
}

std::string cut(const std::string& line, std::size_t n) { return line.substr(0, n); }

std::string first_chars(const std::string& line, std::size_t n) {
    return without_line_feed(line.substr(0, n));
}

std::string name_case(std::string line) {
    proper_case(line.data());
    line.resize(std::strlen(line.c_str()));
    return line;
}

std::string without_line_feed(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

char char_at(const std::string& line, std::size_t pos) { return pos < line.size() ? line[pos] : '\0'; }

}  // namespace dropfile
}  // namespace dk
