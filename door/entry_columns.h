// The columns of a file entry line in an SFFILES.BBS listing.
//
// A standard entry: the name in columns 0-11, the size in columns 12-22
// (commas and blanks in it ignored), MM-DD-YY in columns 23-30, the
// description from column 31. A name longer than 12 characters, or a size
// that needs more than 11 columns, is written as a wide entry instead:
//
//     NAME SIZE MM-DD-YY[ DESCRIPTION]
//
// with one blank between the pieces, NAME holding no blank and SIZE plain
// decimal digits. A line is read as wide only when its column 12 holds a
// byte that is not a blank, the line has that form, and its name is longer
// than 12 or its size longer than 11 digits; every other entry line is
// read by the standard columns.
//
// The size column has two readings that must agree on every line: the fast
// one the build uses, and the plain one, kept as the reference the fast
// one is checked against.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kit/textutil/text_scan.h"

namespace tavlen {

constexpr std::size_t size_column_start = 12;
constexpr std::size_t size_column_end = 23;     // one past column 22
constexpr std::size_t standard_date_column = 23;

// The size column read a byte at a time and nothing else: the reference
// size_column below must agree with on every line (see there).
std::int64_t size_column_plain(const char* line, std::size_t content);

// The fast reading is inline: the build calls it once an entry line.
namespace size_column_detail {

// Eight digits (or bytes before them set to zero, or blanks, which count
// as leading zeros) in memory order, the last in the top byte: their value.
[[gnu::always_inline]] inline std::int64_t eight_digits(std::uint64_t w) {
    w &= 0x0F0F0F0F0F0F0F0Fu;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFu;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFu;
    return static_cast<std::int64_t>((w * 10000 + (w >> 32)) & 0xFFFFFFFFu);
}

// The column nearly every entry has: blanks, at most eight digits in a
// row, blanks. The eleven bytes are looked at in two words and the digits
// turned into their value eight at a time within one word: no branch
// depends on where they stand. False for any other column. The line holds
// at least 23 bytes.
[[gnu::always_inline]] inline bool one_run_of_digits(const char* line, std::int64_t* size) {
    namespace word = dk::text_scan::word;
    auto digit = [](std::uint64_t w) { return word::below(w ^ (word::ones * '0'), 10); };
    auto blank = [](std::uint64_t w) { return word::equal(w, ' '); };
    // Most often columns 12 to 14 are blank and the number lies in columns
    // 15 to 22, one word: shifted so that its last digit is the top byte,
    // blanks stand before the digits only.
    const std::uint64_t b = word::load(line + 15);
    const std::uint64_t db = digit(b);
    if (line[12] == ' ' && line[13] == ' ' && line[14] == ' ' && (db | blank(b)) == word::highs) {
        if (db == 0) {
            *size = 0;
            return true;
        }
        const int after = std::countl_zero(db) / 8;   // blanks after the last digit
        const std::uint64_t digits = db << (8 * after);
        // The digits in a row up to the top: every byte from the first.
        if (digits == (word::highs & ~((digits & (0 - digits)) - 1))) {
            *size = eight_digits(b << (8 * after));
            return true;
        }
    }
    const std::uint64_t a = word::load(line + 12);   // columns 12 to 19
    const std::uint64_t da = digit(a);
    if (((da | blank(a)) & (db | blank(b))) != word::highs) return false;
    // One bit a column, column 12 in bit 0.
    const unsigned digits = word::gather(da) | (word::gather(db) >> 5) << 8;
    if (digits == 0) {
        *size = 0;
        return true;
    }
    const unsigned first = static_cast<unsigned>(std::countr_zero(digits));
    const unsigned run = digits >> first;
    if ((run & (run + 1)) != 0) return false;   // blanks between digits
    const unsigned count = static_cast<unsigned>(std::countr_one(run));
    if (count > 8) return false;
    // The eight bytes that end with the last digit; those before the first
    // digit count as leading zeros.
    *size = eight_digits(word::load(line + 12 + first + count - 8) & (~std::uint64_t{0} << (8 * (8 - count))));
    return true;
}

// Any other column, by a table or a byte at a time.
std::int64_t other_column(const char* line, std::size_t content);

}  // namespace size_column_detail

// The size column of an entry line whose text (its line feed left out) is
// `content` bytes: commas and blanks taken out, then read as atol reads a
// number (leading white space, a sign, the digits up to the first other
// byte; nothing gives 0). The column of a short line ends at its end.
//
// Nearly every column (blanks and one run of at most eight digits) is read
// in two words, any other column of digits, commas and blanks by a table
// without a branch, and anything else (a sign, white space other than
// blanks, a short line) by size_column_plain.
[[gnu::always_inline]] inline std::int64_t size_column(const char* line, std::size_t content) {
    std::int64_t size = 0;
    if (content >= size_column_end && size_column_detail::one_run_of_digits(line, &size)) return size;
    return size_column_detail::other_column(line, content);
}

struct WideEntry {
    std::int64_t size = 0;           // the digits, held at INT64_MAX when too many
    std::size_t date_column = 0;     // where its MM-DD-YY begins
};
// True, with the entry's size and where its date stands, when the line
// (`content` bytes without its line feed) is a wide entry.
bool read_wide_entry(const char* line, std::size_t content, WideEntry* entry);

}  // namespace tavlen
