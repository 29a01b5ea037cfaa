#include "door/entry_columns.h"

#include <array>
#include <cstring>
#include <limits>

namespace tavlen {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a byte of the size column does to the number read so far
// (v * times + plus) and whether it may stand in a column of digits,
// commas and blanks at all.
struct SizeStep {
    std::uint8_t times, plus, other;
};
constexpr std::array<SizeStep, 256> size_steps = [] {
    std::array<SizeStep, 256> steps{};
    steps.fill({1, 0, 1});
    for (int d = 0; d < 10; ++d) steps['0' + d] = {10, static_cast<std::uint8_t>(d), 0};
    steps[','] = steps[' '] = {1, 0, 0};
    return steps;
}();

// A whole column of digits, commas and blanks: the digits in order are
// the number, read without a branch on where they stand (eleven digits
// fit in 64 bits). False for a column with any other byte.
bool digits_commas_blanks(const char* line, std::int64_t* size) {
    unsigned other = 0;
    std::int64_t v = 0;
#pragma GCC unroll 11
    for (std::size_t i = size_column_start; i < size_column_end; ++i) {
        const SizeStep& step = size_steps[static_cast<unsigned char>(line[i])];
        other |= step.other;
        v = v * step.times + step.plus;
    }
    *size = v;
    return other == 0;
}

}  // namespace

std::int64_t size_column_plain(const char* line, std::size_t content) {
    const std::size_t end = content < size_column_end ? content : size_column_end;
    std::size_t i = size_column_start;
    // Commas and blanks are not there at all; then white space as the C
    // locale's isspace has it, a sign, the digits.
    while (i < end && (line[i] == ',' || line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < end && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    std::int64_t v = 0;
    for (; i < end; ++i) {
        const char c = line[i];
        if (c == ',' || c == ' ') continue;
        if (!is_digit(c)) break;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

namespace size_column_detail {

[[gnu::noinline]] std::int64_t other_column(const char* line, std::size_t content) {
    std::int64_t size = 0;
    if (content >= size_column_end && digits_commas_blanks(line, &size)) return size;
    return size_column_plain(line, content);
}

}  // namespace size_column_detail

bool read_wide_entry(const char* line, std::size_t content, WideEntry* entry) {
    if (content <= size_column_start || line[size_column_start] == ' ') return false;
    const void* blank = std::memchr(line, ' ', content);
    if (blank == nullptr) return false;
    const std::size_t name = static_cast<std::size_t>(static_cast<const char*>(blank) - line);
    if (name == 0) return false;
    const std::size_t digits_at = name + 1;
    std::size_t i = digits_at;
    std::int64_t size = 0;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    for (; i < content && is_digit(line[i]); ++i) {
        const int d = line[i] - '0';
        size = size > (most - d) / 10 ? most : size * 10 + d;
    }
    const std::size_t digits = i - digits_at;
    if (digits == 0 || (name <= 12 && digits <= 11)) return false;
    if (i >= content || line[i] != ' ') return false;
    const std::size_t date = i + 1;
    if (content - date < 8) return false;
    const char* d = line + date;
    if (!(is_digit(d[0]) && is_digit(d[1]) && d[2] == '-' && is_digit(d[3]) && is_digit(d[4]) && d[5] == '-' &&
          is_digit(d[6]) && is_digit(d[7])))
        return false;
    if (content > date + 8 && d[8] != ' ') return false;
    entry->size = size;
    entry->date_column = date;
    return true;
}

}  // namespace tavlen
