#include "kit/io/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace dk::io {

void ByteQueue::make_room() {
    if (!bytes_) {
        if (bound_ > 0) bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound_);
        return;
    }
    if (head_ == 0) return;
    // The one place the held bytes move: to the front, when the back has
    // run out.
    if (tail_ > head_) std::memmove(bytes_.get(), bytes_.get() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
}

std::size_t ByteQueue::append(const void* data, std::size_t n) {
    const std::size_t k = std::min(n, room());
    if (k == 0) return 0;
    if (!bytes_ || bound_ - tail_ < k) make_room();
    std::memcpy(bytes_.get() + tail_, data, k);
    tail_ += k;
    return k;
}

std::span<std::uint8_t> ByteQueue::write_space() {
    if (room() == 0) return {};
    if (!bytes_ || head_ > 0) make_room();
    return {bytes_.get() + tail_, bound_ - tail_};
}

void ByteQueue::commit(std::size_t n) { tail_ += std::min(n, bound_ - tail_); }

void ByteQueue::consume(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == tail_) head_ = tail_ = 0;
}

void ByteQueue::reset(std::size_t bound) {
    if (bound != bound_) bytes_.reset();
    bound_ = bound;
    clear();
}

}  // namespace dk::io
