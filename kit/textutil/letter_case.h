// Letter case as the DOS C library has it in its "C" locale: only the
// ASCII letters a-z and A-Z have a case; every other byte, CP437's accented
// letters too, is its own upper and lower case. Keywords, drop-file fields,
// file names and keys are all folded this way.
#pragma once

#include <string>
#include <string_view>

namespace dk {

constexpr char upper_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lower_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_case(c);
    return out;
}
inline std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_case(c);
    return out;
}

// Whether a and b are the same text but for the case of their letters.
constexpr bool same_but_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_case(a[i]) != upper_case(b[i])) return false;
    return true;
}

}  // namespace dk
