// ring.h - a fixed-size byte ring for the FOSSIL driver's buffers.
//
// The capacity is chosen when the ring is made and never changes, so a full
// ring refuses bytes instead of growing. The stored bytes and the free space
// are each at most two contiguous pieces (before and after the wrap), which
// lets the driver move them with one gather write or one read per piece.
// No I/O, no locking: the driver is single-threaded.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace pc::serial {

class Ring {
  public:
    // A ring for `capacity` bytes; a capacity of 0 makes a ring that is
    // always full and always empty. The bytes are not cleared (only those
    // written are ever read), so a waiting door's ring takes no memory of
    // its own until output goes through it.
    explicit Ring(size_t capacity = 0)
        : buf_(capacity ? std::make_unique_for_overwrite<uint8_t[]>(capacity) : nullptr),
          cap_(capacity) {}

    size_t capacity() const { return cap_; }
    size_t size() const { return count_; }
    size_t room() const { return cap_ - count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == cap_; }

    // Appends one byte. Returns false (and stores nothing) when full.
    bool push(uint8_t byte) {
        if (count_ == cap_) return false;
        size_t tail = head_ + count_;
        if (tail >= cap_) tail -= cap_;
        buf_[tail] = byte;
        ++count_;
        return true;
    }

    // Appends as many of `bytes` as fit; returns how many were stored.
    size_t push(std::span<const uint8_t> bytes) {
        size_t done = 0;
        for (std::span<uint8_t> piece : writable()) {
            size_t n = std::min(piece.size(), bytes.size() - done);
            if (n) std::memcpy(piece.data(), bytes.data() + done, n);
            done += n;
            if (n < piece.size()) break;
        }
        count_ += done;
        return done;
    }

    // Removes and returns the oldest byte, or -1 when empty.
    int pop() {
        if (count_ == 0) return -1;
        uint8_t byte = buf_[head_];
        consume(1);
        return byte;
    }

    // The stored bytes, oldest first, as two pieces (the second may be
    // empty). Valid until the ring is next changed.
    std::array<std::span<const uint8_t>, 2> readable() const {
        size_t first = std::min(count_, cap_ - head_);
        return {std::span<const uint8_t>(buf_.get() + head_, first),
                std::span<const uint8_t>(buf_.get(), count_ - first)};
    }

    // Drops the `n` oldest bytes (at most size()).
    void consume(size_t n) {
        n = std::min(n, count_);
        head_ += n;
        if (head_ >= cap_) head_ -= cap_;
        count_ -= n;
        if (count_ == 0) head_ = 0;  // keeps the next write in one piece
    }

    // The free space, in the order it fills, as two pieces. Fill a prefix
    // of it and then call commit() with the number of bytes written.
    std::array<std::span<uint8_t>, 2> writable() {
        size_t tail = head_ + count_;
        if (tail >= cap_) tail -= cap_;
        size_t free = cap_ - count_;
        size_t first = std::min(free, cap_ - tail);
        return {std::span<uint8_t>(buf_.get() + tail, first),
                std::span<uint8_t>(buf_.get(), free - first)};
    }

    // Counts `n` bytes written into writable() as stored (at most room()).
    void commit(size_t n) { count_ += std::min(n, cap_ - count_); }

    // Forgets every stored byte.
    void clear() { head_ = count_ = 0; }

  private:
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = 0;
    size_t head_ = 0;   // index of the oldest byte
    size_t count_ = 0;  // bytes stored
};

}  // namespace pc::serial
