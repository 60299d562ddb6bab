// unique_fd.h - a descriptor with one owner, closed once when the owner goes.
//
// Whatever opens a descriptor holds it in a UniqueFd, so that every way out
// of the code that opened it (an early return, an exception in code above)
// closes it, and nothing closes it twice. Moving hands the descriptor on;
// release() gives it up to code that closes it itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace pc {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, or -1 when none is held.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) ::close(old);
    }

  private:
    int fd_ = -1;
};

// A pipe whose two ends are owned; both empty (errno set) when none could be
// made. `flags` as for pipe2 (O_CLOEXEC, O_NONBLOCK).
struct UniquePipe {
    UniqueFd read_end, write_end;
    explicit UniquePipe(int flags) {
        int fds[2];
        if (::pipe2(fds, flags) != 0) return;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    explicit operator bool() const noexcept { return static_cast<bool>(read_end); }
};

}  // namespace pc
