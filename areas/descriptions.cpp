#include "areas/descriptions.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavlen::areas {

namespace {

bool ends_with_ci(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    return upper_ascii(s.substr(s.size() - tail.size())) == upper_ascii(tail);
}

// The text up to a Ctrl-Z, split into lines without their CR LF or LF.
std::vector<std::string_view> text_lines(std::string_view text) {
    const std::size_t eof = text.find('\x1A');
    if (eof != std::string_view::npos) text = text.substr(0, eof);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(l);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return s;
}

// A name, quoted or up to the first blank; the rest after it.
bool split_name(std::string_view line, std::string& name, std::string_view& rest) {
    if (line.empty()) return false;
    if (line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos || close == 1) return false;
        name = std::string(line.substr(1, close - 1));
        rest = line.substr(close + 1);
    } else {
        std::size_t gap = 0;
        while (gap < line.size() && !blank(line[gap])) ++gap;
        name = std::string(line.substr(0, gap));
        rest = line.substr(gap);
    }
    rest = skip_blanks(rest);
    return true;
}

void add(DescriptionFile& d, const std::string& name, std::string text) {
    const std::string key = upper_ascii(name);
    if (d.text.count(key) != 0) return;  // the first mention wins
    d.order.push_back(key);
    d.text.emplace(key, std::move(text));
}

}  // namespace

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

const std::string* DescriptionFile::find(std::string_view name) const {
    auto it = text.find(upper_ascii(name));
    return it == text.end() ? nullptr : &it->second;
}

std::size_t DescriptionFile::index_of(std::string_view name) const {
    const std::string key = upper_ascii(name);
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == key) return i;
    return static_cast<std::size_t>(-1);
}

DescriptionFile parse_files_bbs(std::string_view text) {
    DescriptionFile d;
    std::string* last = nullptr;
    for (std::string_view line : text_lines(text)) {
        if (line.empty()) continue;
        if (blank(line.front())) {
            std::string_view more = skip_blanks(line);
            if (!more.empty() && (more.front() == '|' || more.front() == '+')) more.remove_prefix(1);
            if (last != nullptr && !more.empty()) *last += "\n" + std::string(skip_blanks(more));
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(line.front());
        if (c < 0x21 || c == 0x7F || std::strchr("-=;*#+|[]<>,/?:", c) != nullptr) {
            last = nullptr;
            continue;
        }
        std::string name;
        std::string_view rest;
        if (!split_name(line, name, rest)) continue;
        const std::string key = upper_ascii(name);
        const bool fresh = d.text.count(key) == 0;
        add(d, name, std::string(rest));
        last = fresh ? &d.text[key] : nullptr;
    }
    return d;
}

DescriptionFile parse_descript_ion(std::string_view text) {
    DescriptionFile d;
    for (std::string_view line : text_lines(text)) {
        std::string name;
        std::string_view rest;
        if (!split_name(line, name, rest) || name.empty()) continue;
        const std::size_t extra = rest.find('\x04');
        if (extra != std::string_view::npos) rest = rest.substr(0, extra);
        add(d, name, std::string(rest));
    }
    return d;
}

bool read_small_file(const std::string& path, std::size_t limit, std::string& out, std::string& error) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    out.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

ArchiveKind archive_kind(std::string_view name) {
    static const char* const by_libarchive[] = {".zip", ".7z", ".rar", ".lha", ".lzh", ".tar", ".tgz",
                                                ".tbz", ".tbz2", ".txz", ".tar.gz", ".tar.bz2",
                                                ".tar.xz", ".tar.zst", ".tzst"};
    for (const char* ext : by_libarchive)
        if (ends_with_ci(name, ext)) return ArchiveKind::libarchive;
    if (ends_with_ci(name, ".arj")) return ArchiveKind::arj;
    return ArchiveKind::none;
}

namespace {

// Members looked at before an archive counts as having no FILE_ID.DIZ: it
// sits at the top of a BBS archive, and a tar must be unpacked to be walked.
constexpr int member_limit = 4096;
// Nor is more than this unpacked only to pass over members in front of it
// (a ZIP's members are reached without unpacking those before them).
constexpr std::int64_t pass_over_limit = 256ll * 1024 * 1024;

bool is_diz(std::string_view member, std::string_view want) {
    if (member.substr(0, 2) == "./") member.remove_prefix(2);
    return member.find('/') == std::string_view::npos && upper_ascii(member) == want;
}

std::string read_member(archive* a) {
    std::string text;
    char buf[16 * 1024];
    while (text.size() < description_read_limit) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (text.size() > description_read_limit) text.resize(description_read_limit);
    return text;
}

bool libarchive_description(const std::string& path, std::string& text, std::string& error) {
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archive_error_string(a) ? archive_error_string(a) : "not an archive it can read";
        archive_read_free(a);
        return false;
    }
    std::string sdi;
    bool ok = true;
    std::int64_t passed_over = 0;
    archive_entry* e = nullptr;
    for (int members = 0; members < member_limit; ++members) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            error = archive_error_string(a) ? archive_error_string(a) : "damaged";
            ok = members > 0 && !sdi.empty();
            break;
        }
        const char* name = archive_entry_pathname(e);
        if (name == nullptr || archive_entry_filetype(e) != AE_IFREG || archive_entry_is_encrypted(e)) continue;
        if (is_diz(name, "FILE_ID.DIZ")) {
            text = read_member(a);
            archive_read_free(a);
            return true;
        }
        if (sdi.empty() && is_diz(name, "DESC.SDI")) {
            sdi = read_member(a);
            continue;
        }
        if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP && archive_entry_size_is_set(e)) {
            passed_over += archive_entry_size(e);
            if (passed_over > pass_over_limit) break;
        }
    }
    archive_read_free(a);
    text = sdi;
    return ok || !sdi.empty();
}

// How long the arj program may take over one archive.
constexpr auto arj_time_limit = std::chrono::seconds(20);

bool arj_description(const std::string& path, std::string& text, std::string& error) {
    std::string tmp_base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t == '/') tmp_base = t;
    std::string dir = tmp_base + "/tavlen-areas.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        error = std::string("no work directory for arj (") + std::strerror(errno) + ")";
        return false;
    }
    // An archive name that starts with '-' would read as an option.
    std::string archive = path;
    if (archive[0] != '/') archive = "./" + archive;
    const std::string into = dir + "/";
    const char* argv[] = {"arj", "e", "-y", "-i", archive.c_str(), into.c_str(),
                          "FILE_ID.DIZ", "file_id.diz", "DESC.SDI", "desc.sdi", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // A member bigger than what is read of it is cut where it is written:
        struct rlimit cap{description_read_limit + 1, description_read_limit + 1};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        // Past it arj is stopped (SIGXFSZ) and what it wrote stays.
        ::signal(SIGXFSZ, SIG_DFL);
        ::execvp("arj", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    bool finished = false;
    if (pid > 0) {
        const auto until = std::chrono::steady_clock::now() + arj_time_limit;
        while (true) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) { finished = true; break; }
            if (r < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string diz, sdi;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* de = ::readdir(d)) {
            const std::string name = de->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = dir + "/" + name;
            std::string got, why;
            if (upper_ascii(name) == "FILE_ID.DIZ" && diz.empty()) read_small_file(full, description_read_limit, diz, why);
            else if (upper_ascii(name) == "DESC.SDI" && sdi.empty()) read_small_file(full, description_read_limit, sdi, why);
            ::unlink(full.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
    if (pid < 0) {
        error = std::string("cannot start arj (") + std::strerror(errno) + ")";
        return false;
    }
    if (!finished) {
        error = "arj took longer than 20 seconds and was stopped";
        return false;
    }
    text = !diz.empty() ? diz : sdi;
    if (!text.empty()) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = "the arj program is not installed";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        error = "arj cannot read it (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool archive_description(const std::string& path, ArchiveKind kind, std::string& text, std::string& error) {
    text.clear();
    error.clear();
    if (kind == ArchiveKind::libarchive) return libarchive_description(path, text, error);
    if (kind == ArchiveKind::arj) return arj_description(path, text, error);
    return true;
}

}  // namespace tavlen::areas
