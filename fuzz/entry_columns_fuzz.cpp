// An entry line's columns on any bytes as one listing line (at most 256
// bytes, up to a line feed): the size column's fast reading must give what
// its plain reference gives, the wide reading what its rules give (read by
// a regular expression in tests/support/wide_entry_rules.h), and
// entry_size the one of the two that applies. The line lies in a buffer of exactly its size, so that a read
// past its end is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/entry_columns.h"
#include "door/list_builder.h"
#include "tests/support/wide_entry_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 256));
    if (const std::size_t lf = in.find('\n'); lf != std::string_view::npos) in = in.substr(0, lf);
    const std::vector<char> line(in.begin(), in.end());
    const char* p = line.data();
    const std::size_t n = line.size();

    const std::int64_t plain = tavlen::size_column_plain(p, n);
    if (tavlen::size_column(p, n) != plain) std::abort();

    tavlen::WideEntry entry;
    const bool wide = tavlen::read_wide_entry(p, n, &entry);
    const tavlen::testing::WideByRules rules = tavlen::testing::wide_by_rules(std::string(in));
    if (wide != rules.is_wide) std::abort();
    if (wide && (entry.size != rules.size || entry.date_column != rules.date_column)) std::abort();

    const std::int64_t expected = wide ? entry.size : plain;
    if (tavlen::entry_size(p, n) != expected) std::abort();
    std::vector<char> with_line_feed(line);
    with_line_feed.push_back('\n');
    if (tavlen::entry_size(with_line_feed.data(), with_line_feed.size()) != expected) std::abort();
    return 0;
}
