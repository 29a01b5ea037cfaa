// The wide listing entry read from its rules by a regular expression, with
// nothing of the door's own reading: what the unit tests and the fuzz
// target hold the door's reading to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

namespace tavlen::testing {

struct WideByRules {
    bool is_wide = false;
    std::int64_t size = 0;
    std::size_t date_column = 0;
};

// `content` is the line without its line feed.
inline WideByRules wide_by_rules(const std::string& content) {
    static const std::regex form("^([^ ]+) ([0-9]+) ([0-9]{2}-[0-9]{2}-[0-9]{2})( [\\s\\S]*)?$");
    std::smatch m;
    if (content.size() <= 12 || content[12] == ' ' || !std::regex_match(content, m, form)) return {};
    const std::string name = m[1], digits = m[2];
    if (name.size() <= 12 && digits.size() <= 11) return {};
    // Too many digits for int64: INT64_MAX, as the decimal texts compare.
    const std::string most = "9223372036854775807";
    const std::string d = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    std::int64_t size = INT64_MAX;
    if (d.size() < most.size() || (d.size() == most.size() && d <= most)) size = d.empty() ? 0 : std::stoll(d);
    return {true, size, static_cast<std::size_t>(m.position(3))};
}

}  // namespace tavlen::testing
