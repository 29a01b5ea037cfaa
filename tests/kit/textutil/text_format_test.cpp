#include "kit/textutil/text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace dk {
namespace {

// What format_text and vsnprintf give for the same format, arguments and
// buffer size: the bytes stored (the NUL included) and the length.
struct Result {
    std::string stored;
    int length;
    bool operator==(const Result&) const = default;
};

Result ours(std::size_t size, const char* format, ...) {
    std::string buf(size + 8, '#');
    std::va_list args;
    va_start(args, format);
    const int n = format_text(buf.data(), size, format, args);
    va_end(args);
    return {buf, n};
}

Result theirs(std::size_t size, const char* format, ...) {
    std::string buf(size + 8, '#');
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf.data(), size, format, args);
    va_end(args);
    return {buf, n};
}

template <typename... Args>
void same(const char* format, Args... args) {
    for (std::size_t size : {0, 1, 5, 12, 512}) {
        EXPECT_EQ(ours(size, format, args...), theirs(size, format, args...))
            << "format \"" << format << "\", buffer of " << size;
    }
}

TEST(TextFormat, GivesWhatTheCLibraryGives) {
    same("");
    same("plain text, no conversion");
    same("100%% sure %%");
    same("`bright white`%-43s", "Synthetic Area 17");
    same("%-43s|", "a title longer than the forty-three columns of its field");
    same("%12s|%-3s|%s", "right", "", "");
    same("`bright red`Total Files:  %-19lu\n\r", 1234567ul);
    same("File Area Number:  %ld\n File Area Title:  %s\n", 10000l, "Utilities");
    same("%d %i %u %ld %lu", INT_MIN, INT_MAX, UINT_MAX, LONG_MIN, ULONG_MAX);
    same("%02d:%02d %05d %-05d| %3d %-3d| %03ld", 7, 45, -42, -42, 5, 5, -1l);
    same("%0d %00d %-0d", 0, 0, 0);
    same("@%c and @%c", 0x1F, 0);
    same("%5c|%-5c|", 'x', 'y');
    // Handed to vsnprintf: a precision, other flags and conversions, a
    // width from the arguments, wide characters, null strings, huge widths.
    same("%.3s|%5.1f|%x|%+d|% d|%#o", "abcdef", 2.25, 255u, 3, 4, 8u);
    same("%d then %*d", 1, 6, 2);
    same("%s and %p", "text", static_cast<void*>(nullptr));
    same("[%s]", static_cast<const char*>(nullptr));
    same("%lld %hhu %zu", 1ll, 300, static_cast<std::size_t>(7));
    same("%s|%5000d|", "before", 1);
    same("%05s|", "zero-padded text");
    same("ends in a lone %");
}

}  // namespace
}  // namespace dk
