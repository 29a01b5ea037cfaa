#include "kit/files/file_replacement.h"

#include <cerrno>
#include <cstring>

#include "kit/files/dos_path.h"
#include "kit/platform/seam.h"

namespace dk {

namespace {

using platform::FileInfo;
using platform::FileResult;

// Names tried for the new file before giving up: one left by a run that
// died mid-write is never reused.
constexpr int name_tries = 100;

platform::Files& files() { return *platform::current().files; }

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path, bool text) : target_(dos_path::resolve(path)) {
    FileInfo info;
    const FileResult st = files().stat_path(target_, info, true);
    if (st.ok()) {
        if (info.type != FileInfo::Type::regular) {
            fail("checking it", EINVAL);
            return;
        }
        keep_mode_ = static_cast<int>(info.mode);
    } else if (st.error != ENOENT) {
        fail("checking it", st.error);
        return;
    }
    const std::string dir = directory_of(target_);
    const std::string name = target_.substr(dir.size());
    // The permissions come from the old file once the new one is whole;
    // until then nobody else may read it.
    const unsigned mode = keep_mode_ >= 0 ? 0600 : 0666;
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        const std::string candidate =
            dir + "." + name + ".new" + (attempt == 0 ? std::string() : std::to_string(attempt));
        if (out_.create_new(candidate, text, mode)) {
            temporary_ = candidate;
            return;
        }
        if (out_.error_number() != EEXIST) break;
    }
    fail("creating the new file", out_.error_number());
}

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::fail(const char* step, int error) {
    if (step_ == nullptr) {
        step_ = step;
        error_ = error != 0 ? error : EIO;
    }
    return false;
}

bool FileReplacement::commit() {
    if (step_ != nullptr || !out_.is_open()) {
        abandon();
        return fail("creating the new file", EBADF);
    }
    bool ok = true;
    if (!out_.flush()) ok = fail("writing", out_.error_number());
    if (ok && keep_mode_ >= 0 && !out_.set_mode(static_cast<unsigned>(keep_mode_)))
        ok = fail("keeping its permissions", out_.error_number());
    if (ok && !out_.sync()) ok = fail("syncing", out_.error_number());
    if (ok && !out_.close()) ok = fail("closing", out_.error_number());
    if (ok) {
        const FileResult r = files().rename(temporary_, target_);
        if (!r.ok()) ok = fail("renaming", r.error);
    }
    if (!ok) {
        abandon();
        return false;
    }
    replaced_ = true;
    temporary_.clear();

    // The rename itself reaches the disk with the directory. A file system
    // that cannot sync a directory (EINVAL) keeps it some other way.
    const std::string dir = directory_of(target_);
    const FileResult d = files().open(dir.empty() ? "." : dir, platform::open_read | platform::open_directory);
    if (!d.ok()) return fail("syncing its directory", d.error);
    const FileResult s = files().sync(static_cast<int>(d.value));
    const FileResult c = files().close(static_cast<int>(d.value));
    if (!s.ok() && s.error != EINVAL) return fail("syncing its directory", s.error);
    if (!c.ok()) return fail("syncing its directory", c.error);
    return true;
}

void FileReplacement::abandon() {
    out_.close();
    if (!temporary_.empty() && !replaced_) files().unlink(temporary_);
    temporary_.clear();
}

std::string FileReplacement::failure() const {
    if (step_ == nullptr) return {};
    const std::string why = std::string(step_) + " failed (" + std::strerror(error_) + ")";
    if (replaced_) return target_ + " written, but " + why;
    return target_ + " left as it was: " + why;
}

}  // namespace dk
