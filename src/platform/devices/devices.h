// devices.h - the parts a PC is built from: its clock and its keyboard.
//
// Each layer of the platform that serves or uses one of these sees only this
// header, not the machine that holds them (machine.h).
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

struct TimeOfDay {
    uint8_t hour, minute, second, hundredths;
};

// Time of day and waiting. Every part of the PC that measures time or waits
// asks the clock it was given, so a simulated clock runs the whole PC.
// Time is one type throughout: steady time points and their durations.
class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    // The local time of day, 24-hour clock.
    virtual TimeOfDay time_of_day() = 0;
    // Now, on a clock that only goes forward.
    virtual time_point now() = 0;
    // Waits up to `ms` for one of the descriptors to be ready; returns what
    // poll returns (0: the time ran out). A simulated clock just moves on.
    virtual int wait(pollfd* fds, size_t count, int ms) = 0;
    // Waits up to `ms` (-1: no limit) for descriptors of the world outside
    // the PC, a child process's, with `mask` as the signal mask meanwhile
    // (ppoll); returns what ppoll returns (-1 with EINTR: a signal came in).
    // The outside runs in real time, so
    // this is a real wait; a simulated clock gives the outside a short real
    // while to answer, and then moves on by the whole `ms`.
    virtual int wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) = 0;
    // Milliseconds until the second of the time of day next changes (1 to
    // 1000): the status clock, the idle windows and the time limit only
    // ever change there, so a door that waits need not wake before.
    virtual int ms_to_next_second() = 0;
};

// A poll timeout: the whole milliseconds from `now` to `deadline`, rounded
// up so that a wait of that long reaches it, and 0 once it has passed.
inline int ms_until(Clock::time_point now, Clock::time_point deadline) {
    if (deadline <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// A keystroke: the ASCII code in the low byte and the PC scan code in the
// high byte; an ASCII code of 0 marks an extended key.
using Key = uint16_t;

// The BIOS keyboard buffer.
//
// An extended key may be a hot key that hands the sysop's terminal to a
// command interpreter, which then reads the terminal itself, as COMMAND.COM
// read the keys typed ahead of it. So an extended key holds the buffer: the
// keyboards add nothing more (room() is 0) and what the sysop typed after
// it stays in the terminal, until the PC releases the hold once the program
// has taken every extended key and asks for a key again.
class KeyQueue {
  public:
    // Adds a key; a full buffer drops it, as the BIOS does. An extended key
    // holds the buffer.
    void push(Key k);
    bool empty() const { return head_ == tail_; }
    unsigned size() const { return (tail_ + kSize - head_) % kSize; }
    // Keys the keyboards may still add: none while the buffer is held.
    unsigned room() const { return held_ ? 0 : kSize - 1 - size(); }
    Key pop();
    void clear() {
        head_ = tail_ = 0;
        extended_ = 0;
        held_ = false;
    }
    // Whether an extended key has held the buffer and no release came yet.
    bool held() const { return held_; }
    // Ends the hold when no extended key is left in the buffer.
    void release() {
        if (extended_ == 0) held_ = false;
    }

  private:
    static constexpr unsigned kSize = 64;
    Key keys_[kSize] = {};
    unsigned head_ = 0, tail_ = 0;
    unsigned extended_ = 0;  // extended keys in the buffer
    bool held_ = false;
};

// Where local keystrokes come from.
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // A descriptor to watch while waiting, or -1.
    virtual int fd() const { return -1; }
    // Adds what to watch while waiting to `fds` (from index `used`, at most
    // fds.size() in all) and returns the new count: fd(), unless a keyboard
    // has more to watch.
    virtual size_t watch(std::span<pollfd> fds, size_t used) const {
        if (fd() >= 0 && used < fds.size()) fds[used++] = pollfd{fd(), POLLIN, 0};
        return used;
    }
    // How soon pump() must run again even if no byte comes (a key partly
    // received waits for the rest only so long), in ms; -1: no such need.
    virtual int wake_ms() const { return -1; }
    // Moves what has arrived into the queue without blocking. Returns true
    // when Ctrl-Break (Ctrl-C) was typed; that key is not queued.
    virtual bool pump(KeyQueue& keys) = 0;
    // Whether anyone can type here at all.
    virtual bool present() const { return true; }
    // Drops what was typed here and not read yet. Called when a run ends
    // with the buffer held: the keys typed after the hot key that ended it
    // were meant for the door, not for whatever reads the terminal next.
    virtual void discard() {}
};

}  // namespace pc
