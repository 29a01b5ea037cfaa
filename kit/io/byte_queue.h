// Bytes on their way somewhere, read from the front, with a fixed bound:
// an append takes what fits and says how much, so a queue never grows past
// what its owner allowed. The bytes held are always one contiguous run
// (data(), size()), ready for a single write; room at the back for a read
// straight into the queue comes from write_space() and is taken with
// commit(). The storage is allocated at the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dk::io {

class ByteQueue {
public:
    explicit ByteQueue(std::size_t bound = 0) : bound_(bound) {}
    ByteQueue(ByteQueue&&) noexcept = default;
    ByteQueue& operator=(ByteQueue&&) noexcept = default;

    std::size_t bound() const { return bound_; }
    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    bool full() const { return size() == bound_; }
    std::size_t room() const { return bound_ - size(); }

    const std::uint8_t* data() const { return bytes_.get() + head_; }
    std::span<const std::uint8_t> bytes() const { return {data(), size()}; }

    // Takes as much of data as fits; returns how much that was.
    std::size_t append(const void* data, std::size_t n);
    // All the room there is (room() bytes), contiguous at the back.
    std::span<std::uint8_t> write_space();
    // n bytes written into write_space() are now held (at most its size).
    void commit(std::size_t n);
    // n bytes from the front are done with (at most size()).
    void consume(std::size_t n);
    void clear() { head_ = tail_ = 0; }
    // A new bound; what is held is cleared.
    void reset(std::size_t bound);

private:
    // Makes all the room contiguous at the back.
    void make_room();

    std::size_t bound_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t head_ = 0, tail_ = 0;
};

}  // namespace dk::io
