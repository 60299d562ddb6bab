// fd_output.h - text out to a descriptor in large writes, never a hang.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc::console {

// Writes all of `data` to `fd`. EINTR is retried; a descriptor in
// non-blocking mode that stays full for a second ends the attempt; any other
// error (EPIPE, EIO, EBADF...) ends it at once. Returns true when every byte
// was written; otherwise errno says why (EAGAIN: it stayed full).
bool write_fully(int fd, std::string_view data);

// A buffer in front of a descriptor. Text is appended to buffer() and goes
// out once the buffer holds kChunk bytes, or at flush(). After a write
// error (the reader went away) it drops text instead of trying again for
// every chunk; a reader that stays full only loses the chunk at hand.
class FdOutput {
  public:
    static constexpr size_t kChunk = 8192;

    explicit FdOutput(int fd) : fd_(fd) {}

    std::string& buffer() { return buffer_; }
    // Writes the buffer out when it has grown to a chunk.
    void write_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    // Writes out everything buffered (or drops it after an error).
    void flush();
    // True once a write to the descriptor has failed.
    bool broken() const { return broken_; }

  private:
    int fd_;
    std::string buffer_;
    bool broken_ = false;
};

}  // namespace pc::console
