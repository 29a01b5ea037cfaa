// Test support: system calls that fail on purpose. While a SyscallFaults
// lives, every entry of the table in force counts its calls and can be
// told to fail its Nth call from now (and, if asked, the ones after it)
// with a given errno; otherwise it passes the call on to the table that
// was in force before. Its end puts that table back.
//
//     io::SyscallFaults faults;
//     faults.fail(io::Call::recv, 1, EIO);   // the next recv fails with EIO
//
// Built apart from the io layer (library tavlen_io_faults), for the tests.
#pragma once

#include <array>
#include <cstdint>

#include "kit/io/syscalls.h"

namespace dk::io {

class SyscallFaults {
public:
    SyscallFaults();
    ~SyscallFaults();
    SyscallFaults(const SyscallFaults&) = delete;
    SyscallFaults& operator=(const SyscallFaults&) = delete;

    // The nth call of this kind from now (1: the next) fails with err, and
    // so do the `times - 1` after it (times 0: every one from then on).
    void fail(Call call, int nth, int err, int times = 1);
    // No more failures of this kind.
    void heal(Call call);
    // Calls of this kind since this began (failed ones among them).
    long calls(Call call) const;
    // Calls of this kind that were made to fail.
    long failures(Call call) const;

    // Called by the table's entries; true when this call must fail (errno
    // is then set).
    bool hit(Call call);
    // The table in force before.
    const Syscalls& before() const { return before_; }

private:
    struct Plan {
        long calls = 0;
        long failures = 0;
        long fail_from = 0;   // the call number that fails first (0: none)
        long fail_until = 0;  // the last that fails (0: no end)
        int err = 0;
    };
    static constexpr std::size_t kinds = static_cast<std::size_t>(Call::count_);
    std::array<Plan, kinds> plans_{};
    Syscalls before_;
    SyscallFaults* outer_;
};

}  // namespace dk::io
