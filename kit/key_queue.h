// The kit's key queue: a ring of key bytes between the background duties,
// which put the caller's and the sysop's keys in, and the program's reads.
// One slot always stays free, so a queue of n slots holds n - 1 keys; a key
// that finds it full is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dk {

class KeyQueue {
public:
    // Makes the queue `slots` slots long and empty (throws std::bad_alloc).
    void allocate(std::size_t slots) {
        slots_.assign(slots, 0);
        head_ = tail_ = 0;
    }
    std::size_t slots() const { return slots_.size(); }
    bool empty() const { return head_ == tail_; }
    bool full() const { return slots_.empty() || next(head_) == tail_; }
    // False when the queue is full (or has no slots) and the key was dropped.
    bool push(std::uint8_t key) {
        if (full()) return false;
        slots_[head_] = key;
        head_ = next(head_);
        return true;
    }
    // The oldest key, taken out; nothing when the queue is empty.
    std::optional<std::uint8_t> pop() {
        if (empty()) return std::nullopt;
        const std::uint8_t key = slots_[tail_];
        tail_ = next(tail_);
        return key;
    }
    void clear() { head_ = tail_ = 0; }

private:
    std::size_t next(std::size_t at) const { return at + 1 >= slots_.size() ? 0 : at + 1; }

    std::vector<std::uint8_t> slots_;
    std::size_t head_ = 0, tail_ = 0;   // head: where the next key goes; tail: the oldest
};

}  // namespace dk
