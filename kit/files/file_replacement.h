// A file another program owns, rewritten so that a crash or a full disk
// loses nothing of it: the new bytes go to a new file beside it, which is
// synced and then renamed over it with the old file's permissions. Until
// commit() has renamed it, the old file is untouched; a replacement given
// up (or never committed) is removed.
#pragma once

#include <string>
#include <string_view>

#include "kit/files/dos_file.h"

namespace dk {

class FileReplacement {
public:
    // `path` names the file as the door found it (DOS style or not); the
    // new file is made in the same directory. With text, what is written
    // is DOS text.
    FileReplacement(const std::string& path, bool text);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the new contents go; writes to it are checked at commit().
    DosFile& file() { return out_; }
    // The Linux path of the file being replaced.
    const std::string& target() const { return target_; }

    // Puts the new file in the old one's place. False, with the old file
    // as it was, when any step failed; failure() then says which.
    bool commit();
    // Gives the replacement up, removing the new file.
    void abandon();
    // What went wrong, for the sysop: "<file> left as it was: <step>
    // failed (<system's words>)", or "" after a success.
    std::string failure() const;

private:
    bool fail(const char* step, int error);

    std::string target_;
    std::string temporary_;
    DosFile out_;
    int keep_mode_ = -1;        // the old file's permission bits, -1 for none
    const char* step_ = nullptr;
    int error_ = 0;
    bool replaced_ = false;
};

}  // namespace dk
