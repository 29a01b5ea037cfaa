#include "areas/run_state.h"

#include <fstream>
#include <sstream>
#include <type_traits>

namespace tavlen::areas {

namespace {

const char* const state_magic = "tavlen-areas state 1";
const char* const cache_magic = "tavlen-areas archive descriptions 1";

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

// A whole field as a number; false for anything else in it.
template <typename T>
bool whole_number(const std::string& s, T& out) {
    if (s.empty() || (std::is_unsigned_v<T> && s[0] == '-')) return false;
    std::size_t used = 0;
    try {
        if constexpr (std::is_unsigned_v<T>) out = std::stoull(s, &used);
        else out = std::stoll(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size();
}
bool number(const std::string& s, std::int64_t& out) { return whole_number(s, out); }
bool unsigned_number(const std::string& s, std::uint64_t& out) { return whole_number(s, out); }

bool read_lines(const std::string& path, const char* magic, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != magic) return false;
    while (std::getline(in, line)) lines.push_back(line);
    return true;
}

bool stamp_of(const std::vector<std::string>& f, std::size_t at, Stamp& s) {
    if (f.size() < at + 4 || f[at].size() != 1) return false;
    s.kind = f[at][0];
    s.path = unescape_field(f[at + 1]);
    return number(f[at + 2], s.a) && number(f[at + 3], s.b);
}

std::string stamp_fields(const Stamp& s) {
    return std::string(1, s.kind) + "\t" + escape_field(s.path) + "\t" + std::to_string(s.a) + "\t" +
           std::to_string(s.b);
}

}  // namespace

std::string escape_field(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u == '%') {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape_field(const std::string& s) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && digit(s[i + 1]) >= 0 && digit(s[i + 2]) >= 0) {
            out += static_cast<char>(digit(s[i + 1]) * 16 + digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

RunState load_state(const std::string& path) {
    RunState state;
    std::vector<std::string> lines;
    if (!read_lines(path, state_magic, lines)) return state;
    AreaState* current = nullptr;
    for (const auto& line : lines) {
        const auto f = fields(line);
        if (f[0] == "A" && f.size() == 9) {
            std::uint64_t n = 0;
            AreaState a;
            a.settings = f[2];
            if (!unsigned_number(f[1], n) || !stamp_of(f, 3, a.listing) || !unsigned_number(f[7], a.files) ||
                !unsigned_number(f[8], a.bytes))
                return RunState{};
            current = &(state.areas[n] = a);
        } else if (f[0] == "S" && current != nullptr) {
            Stamp s;
            if (!stamp_of(f, 1, s)) return RunState{};
            current->sources.push_back(s);
        } else {
            return RunState{};
        }
    }
    return state;
}

std::string state_text(const RunState& state) {
    std::ostringstream out;
    out << state_magic << '\n';
    for (const auto& [n, a] : state.areas) {
        out << "A\t" << n << '\t' << a.settings << '\t' << stamp_fields(a.listing) << '\t' << a.files << '\t'
            << a.bytes << '\n';
        for (const auto& s : a.sources) out << "S\t" << stamp_fields(s) << '\n';
    }
    return out.str();
}

void load_archive_cache(const std::string& path, ArchiveCache& cache) {
    std::vector<std::string> lines;
    if (!read_lines(path, cache_magic, lines)) return;
    for (const auto& line : lines) {
        const auto f = fields(line);
        ArchiveKey k;
        std::int64_t mtime = 0;
        if (f.size() != 6 || f[0] != "Z" || !unsigned_number(f[1], k.dev) || !unsigned_number(f[2], k.ino) ||
            !unsigned_number(f[3], k.size) || !number(f[4], mtime)) {
            cache.known.clear();
            return;
        }
        k.mtime_ns = mtime;
        cache.known[k] = unescape_field(f[5]);
    }
}

std::string archive_cache_text(const ArchiveCache& cache, bool prune) {
    std::ostringstream out;
    out << cache_magic << '\n';
    for (const auto& [k, text] : cache.known) {
        if (prune && cache.used.count(k) == 0) continue;
        out << "Z\t" << k.dev << '\t' << k.ino << '\t' << k.size << '\t' << k.mtime_ns << '\t' << escape_field(text)
            << '\n';
    }
    return out.str();
}

}  // namespace tavlen::areas
