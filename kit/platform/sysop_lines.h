// The sysop's lines on a channel that must never hold the door up (a
// standard error pipe the BBS stopped reading, a console that fell behind).
// A line goes out whole when the channel takes it at once; what it cannot
// take is dropped and counted, and once it takes bytes again the count is
// told first: "N sysop lines dropped". Nothing here waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dk::platform {

class SysopLineWriter {
public:
    // Offers bytes to the channel without waiting: how many it took (0
    // while it is full), or -1 once it is broken for good.
    using Take = std::function<long(const char* data, std::size_t n)>;

    explicit SysopLineWriter(Take take) : take_(std::move(take)) {}

    // Writes one line (or message), whole or not at all; the part of a line
    // the channel took only in part is held and goes out before anything
    // else, so no line is torn by the next.
    void write(std::string_view line);
    // Lines dropped and not yet told.
    std::uint64_t dropped() const { return dropped_; }
    bool broken() const { return broken_; }

    static std::string dropped_text(std::uint64_t count);

private:
    // Offers text; what the channel did not take goes to held_. False when
    // it took nothing.
    bool offer(std::string_view text);
    bool flush_held();

    Take take_;
    std::string held_;
    std::uint64_t dropped_ = 0;
    bool broken_ = false;
};

}  // namespace dk::platform
