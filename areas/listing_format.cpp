#include "areas/listing_format.h"

#include <algorithm>
#include <cstring>

namespace tavlen::areas {

namespace {

constexpr std::size_t name_columns = 12;
constexpr std::size_t size_columns = 11;

bool entry_start_refused(unsigned char c) {
    // What the door drops, with its headings stripped, instead of reading an entry.
    return c < 0x21 || c >= 0x7F || std::strchr("+=[]\\|<>,./?\";:", c) != nullptr;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out = digits.substr(0, first);
    for (std::size_t i = first; i < digits.size(); i += 3) out += "," + digits.substr(i, 3);
    return out;
}

// The size as the standard columns hold it: with commas where they fit
// beside a blank before the date, else the plain digits; "" when even
// those need more than the 11 columns.
std::string column_size(std::uint64_t size) {
    std::string s = grouped(size);
    if (s.size() < size_columns) return std::string(size_columns - 1 - s.size(), ' ') + s + ' ';
    s = std::to_string(size);
    if (s.size() < size_columns) return std::string(size_columns - 1 - s.size(), ' ') + s + ' ';
    if (s.size() == size_columns) return s;
    return {};
}

int compare_names(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string listing_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) c = '_';
    }
    if (!out.empty() && entry_start_refused(static_cast<unsigned char>(out[0]))) out[0] = '_';
    return out;
}

std::vector<std::string> description_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string cur;
    auto finish = [&] {
        while (!cur.empty() && cur.back() == ' ') cur.pop_back();
        lines.push_back(std::move(cur));
        cur.clear();
    };
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\n') { finish(); continue; }
        if (u == '\r') continue;
        if (u == '\t' || u == 0 || u == 0x02 || u == 0x1A) c = ' ';
        cur += c;
    }
    finish();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
    if (lines.size() > max_description_lines) lines.resize(max_description_lines);
    return lines;
}

std::string listing_date(std::int64_t mtime) {
    std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return "01-01-80";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100,
                  ((tm.tm_year + 1900) % 100 + 100) % 100);
    return buf;
}

std::string format_entry(const Entry& e) {
    std::string line;
    const std::string fitted = column_size(e.size);
    if (e.name.size() <= name_columns && !fitted.empty()) {
        line = e.name + std::string(name_columns - e.name.size(), ' ') + fitted + listing_date(e.mtime);
    } else {
        line = e.name + ' ' + std::to_string(e.size) + ' ' + listing_date(e.mtime);
        if (line.size() > max_line_bytes) return {};
    }
    std::size_t next = 0;
    if (!e.description.empty() && line.size() + 2 <= max_line_bytes) {
        line += ' ';
        line += e.description[0].substr(0, max_line_bytes - line.size());
        next = 1;
    }
    std::string out = line + "\r\n";
    for (; next < e.description.size(); ++next)
        out += "\x02" + e.description[next].substr(0, max_line_bytes - 1) + "\r\n";
    return out;
}

void sort_entries(std::vector<Entry>& entries, EntryOrder order) {
    auto by_name = [](const Entry& a, const Entry& b) { return compare_names(a.name, b.name) < 0; };
    switch (order) {
    case EntryOrder::name:
        std::stable_sort(entries.begin(), entries.end(), by_name);
        break;
    case EntryOrder::date:
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            if (a.mtime != b.mtime) return a.mtime > b.mtime;
            return by_name(a, b);
        });
        break;
    case EntryOrder::files_bbs:
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            if (a.files_bbs_index != b.files_bbs_index) return a.files_bbs_index < b.files_bbs_index;
            return by_name(a, b);
        });
        break;
    }
}

}  // namespace tavlen::areas
