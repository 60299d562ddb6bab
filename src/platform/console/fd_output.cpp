// fd_output.cpp - bounded writes to the sysop's terminal or log.
#include "platform/console/fd_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/host/signals.h"

namespace pc::console {

FdOutput::~FdOutput() = default;

// Picks how to write without ever blocking: a description of our own in
// non-blocking mode where the descriptor is a terminal, a pipe or a device.
void FdOutput::open_route() {
    route_ = Route::shared;
    out_fd_ = fd_;
    struct stat st = known_;
    if (fd_ < 0 || (!known_valid_ && fstat(fd_, &st) != 0)) {
        broken_ = true;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        route_ = Route::socket;
        return;
    }
    int flags = fcntl(fd_, F_GETFL);
    if (S_ISREG(st.st_mode) || (flags >= 0 && (flags & O_NONBLOCK))) return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    UniqueFd own(::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat ost {};
    if (own && fstat(own.get(), &ost) == 0 && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino &&
        ost.st_rdev == st.st_rdev) {
        out_fd_ = own.get();
        own_ = std::move(own);
        route_ = Route::own;
        return;
    }
    toggle_ = true;  // a terminal of another user, a pipe nobody reads...
}

// One write that cannot block.
ssize_t FdOutput::write_once(const char* p, size_t n) {
    if (route_ == Route::socket) return send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!toggle_) return ::write(out_fd_, p, n);
    int flags = fcntl(fd_, F_GETFL);
    bool set = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
    ssize_t w = ::write(fd_, p, n);
    int err = errno;
    if (set) fcntl(fd_, F_SETFL, flags);
    errno = err;
    return w;
}

// Waits for room until the patience is used up; a signal that ends the
// program ends the wait at once.
size_t FdOutput::write_some(const char* p, size_t n, int patience_ms) {
    auto deadline = clock_->now() + std::chrono::milliseconds(patience_ms);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write_once(p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // Every route writes without blocking, so a write a signal cut
        // short is tried again at once: what the end of the run writes (the
        // terminal's own screen back) is never lost to the signal that
        // ended it. Only the wait for room gives way to an end.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = ms_until(clock_->now(), deadline);
            if (left <= 0) break;
            pollfd pfd{out_fd_, POLLOUT, 0};
            // A wait cut short by a signal returns nothing ready.
            if (clock_->wait(&pfd, 1, left) <= 0 && end_requested()) break;
            continue;
        }
        broken_ = true;  // EPIPE, EIO, EBADF...: the reader is gone
        break;
    }
    return done;
}

bool FdOutput::flush() {
    if (buffer_.empty()) return true;
    if (route_ == Route::unset) open_route();
    if (broken_) {
        buffer_.clear();
        return false;
    }
    if (stalled_) {
        // Nothing is waited for until the descriptor moves again.
        if (!writable()) {
            buffer_.clear();
            return false;
        }
        stalled_ = false;
        buffer_.insert(0, kDropMarker);
    }
    size_t done = write_some(buffer_.data(), buffer_.size(), patience_ms_);
    bool all = done == buffer_.size();
    if (!all && !broken_) stalled_ = true;
    buffer_.clear();
    return all;
}

bool FdOutput::writable() {
    if (route_ == Route::unset) open_route();
    if (broken_) return false;
    pollfd pfd{out_fd_, POLLOUT, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT);
}

int FdOutput::write_fd() {
    if (route_ == Route::unset) open_route();
    return out_fd_;
}

}  // namespace pc::console
