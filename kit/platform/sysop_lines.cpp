#include "kit/platform/sysop_lines.h"

namespace dk::platform {

std::string SysopLineWriter::dropped_text(std::uint64_t count) {
    return std::to_string(count) + " sysop lines dropped\n";
}

bool SysopLineWriter::offer(std::string_view text) {
    if (broken_) return false;
    const long took = take_(text.data(), text.size());
    if (took < 0) {
        broken_ = true;
        return false;
    }
    const auto n = static_cast<std::size_t>(took) < text.size() ? static_cast<std::size_t>(took) : text.size();
    if (n > 0 && n < text.size()) held_.assign(text.substr(n));
    return n > 0;
}

bool SysopLineWriter::flush_held() {
    if (held_.empty()) return true;
    if (broken_) return false;
    const long took = take_(held_.data(), held_.size());
    if (took < 0) {
        broken_ = true;
        return false;
    }
    held_.erase(0, static_cast<std::size_t>(took));
    return held_.empty();
}

void SysopLineWriter::write(std::string_view line) {
    if (line.empty()) return;
    if (broken_ || !flush_held()) {
        ++dropped_;
        return;
    }
    if (dropped_ > 0) {
        if (!offer(dropped_text(dropped_))) {
            ++dropped_;
            return;
        }
        dropped_ = 0;
        if (!held_.empty()) {  // the count went out in part: its rest comes first
            ++dropped_;
            return;
        }
    }
    if (!offer(line)) ++dropped_;
}

}  // namespace dk::platform
