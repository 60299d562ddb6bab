// fd_output.h - text out to the sysop's terminal or log, never a hang.
//
// The sysop's side must never hold the caller's session up: a terminal
// stopped with XOFF, or a pipe that nobody reads, takes nothing, and a write
// to it would wait for ever. So a flush waits for room about a second at
// most (a signal that ends the program cuts the wait short), then drops
// what is left and the output counts as stalled: from then on a flush does
// not wait, it only writes when the descriptor takes bytes again, and then
// first a short marker that says output was dropped. Whoever shows a
// picture (the display) redraws it whole after a drop; the screen model
// keeps the truth.
//
// The descriptor's own flags are left alone, since a shell or a BBS shares
// its file description: writes go through a description of our own, opened
// non-blocking (a socket is written with MSG_DONTWAIT instead, a regular
// file as it is).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/unique_fd.h"

namespace pc::console {

class FdOutput {
  public:
    static constexpr size_t kChunk = 8192;
    // What a flush waits for room before it gives up, in ms.
    static constexpr int kPatienceMs = 1000;
    // Written before the first bytes that go out after a drop.
    static constexpr const char* kDropMarker = "\n[...output dropped...]\n";

    explicit FdOutput(int fd, int patience_ms = kPatienceMs, Clock& clock = system_clock())
        : fd_(fd), patience_ms_(patience_ms), clock_(&clock) {}
    ~FdOutput();
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    // Text is appended here and goes out once the buffer holds kChunk
    // bytes, or at flush().
    std::string& buffer() { return buffer_; }
    // Writes the buffer out when it has grown to a chunk.
    void write_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    // Writes out everything buffered; what cannot be written in time is
    // dropped. Returns true when all of it went out.
    bool flush();

    // Writes go to `fd` from now on, as to a new one; what is buffered
    // stays and goes there. `known`, when given, is fd's fstat already.
    void retarget(int fd, const struct stat* known = nullptr) {
        fd_ = fd;
        known_valid_ = known != nullptr;
        if (known != nullptr) known_ = *known;
        route_ = Route::unset;
        own_.reset();
        out_fd_ = -1;
        toggle_ = false;
        broken_ = stalled_ = false;
    }

    // True once a write has failed for good (the reader went away): text is
    // dropped from then on.
    bool broken() const { return broken_; }
    // True while output is being dropped because the descriptor takes none.
    bool stalled() const { return stalled_; }
    // Whether the descriptor would take bytes now.
    bool writable();
    // The descriptor that writes go through (non-blocking where that could
    // be arranged), for a crash handler's last words; -1 before any write.
    int write_fd();

  private:
    enum class Route { unset, own, socket, shared };
    void open_route();
    // Writes `n` bytes at `p`, waiting for room until `patience_ms` has
    // passed; returns how many went out.
    size_t write_some(const char* p, size_t n, int patience_ms);
    ssize_t write_once(const char* p, size_t n);

    int fd_;
    bool known_valid_ = false;
    struct stat known_ {};
    int patience_ms_;
    Clock* clock_;
    Route route_ = Route::unset;
    UniqueFd own_;     // our own description of what fd_ reaches
    int out_fd_ = -1;  // what writes go to: own_ or fd_
    // fd_ is made non-blocking for each write (no description of our own
    // could be had), and put back at once.
    bool toggle_ = false;
    std::string buffer_;
    bool broken_ = false;
    bool stalled_ = false;
};

}  // namespace pc::console
