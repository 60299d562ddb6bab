// machine.h - the one emulated PC and the parts it is made of.
//
// The services of pc.h are served by the installed Machine. Its parts are
// chosen at boot: the real terminal, clock and serial lines in the program
// (boot.cpp), simulated ones in the scenario tests. Door code never sees
// this header.
#pragma once

#include <poll.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pc {

namespace console {
class Console;
class AttachServer;
}  // namespace console
namespace serial {
class Driver;
}

struct TimeOfDay {
    uint8_t hour, minute, second, hundredths;
};

// Time of day and waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    // The local time of day, 24-hour clock.
    virtual TimeOfDay time_of_day() = 0;
    // Seconds since boot on a clock that only goes forward.
    virtual double seconds() = 0;
    // Waits up to `ms` for one of the descriptors to be ready; returns what
    // poll returns (0: the time ran out). A simulated clock just moves on.
    virtual int wait(pollfd* fds, size_t count, int ms) = 0;
    // Milliseconds until the second of the time of day next changes (1 to
    // 1000): the status clock, the idle windows and the time limit only
    // ever change there, so a door that waits need not wake before.
    virtual int ms_to_next_second() = 0;
};

// A keystroke: the ASCII code in the low byte and the PC scan code in the
// high byte; an ASCII code of 0 marks an extended key.
using Key = uint16_t;

// The BIOS keyboard buffer.
class KeyQueue {
  public:
    // Adds a key; a full buffer drops it, as the BIOS does.
    void push(Key k);
    bool empty() const { return head_ == tail_; }
    unsigned size() const { return (tail_ + kSize - head_) % kSize; }
    // Keys that still fit.
    unsigned room() const { return kSize - 1 - size(); }
    Key pop();
    void clear() { head_ = tail_ = 0; }

  private:
    static constexpr unsigned kSize = 64;
    Key keys_[kSize] = {};
    unsigned head_ = 0, tail_ = 0;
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
};

struct Machine {
    Clock* clock = nullptr;
    Keyboard* keyboard = nullptr;
    console::Console* console = nullptr;
    serial::Driver* serial = nullptr;
    // The sysop's console socket, when the run has one (it is the keyboard
    // then, wrapping the local one).
    console::AttachServer* attached = nullptr;

    KeyQueue keys;
    // DOS looks for Ctrl-Break at its calls. The keyboard is read for it
    // once in key_check_calls calls, and then only if key_check_seconds have
    // passed since it was last read there, so a door printing a page byte by
    // byte makes neither a system call nor a clock reading per byte. Every
    // wait reads the keyboard anyway. The program reads it every
    // kKeyCheckSeconds; the simulated PC of the tests at every call.
    unsigned key_check_calls = 64;
    unsigned calls_since_key_check = 0;
    double key_check_seconds = 0;
    double last_key_check = -1e9;  // clock seconds of the last look: none yet
    int pending_scan = -1;         // scan code still to be read after a 0

    uint16_t stdout_info = 0x80D3;  // device information of handle 1

    // Where the sysop's shell reads (-1: nothing, it gets /dev/null) and
    // writes: the door's standard input and output, unless the caller's
    // connection has them.
    int sysop_input = 0;
    int sysop_output = 1;

    int (*break_handler)(void) = nullptr;
    void (*exit_handler)(void) = nullptr;
    bool in_exit_handler = false;
    int exit_code = 0;
    std::jmp_buf exit_jump;

    // Called with the final code once the run is over, before the process
    // ends (the scenario tests collect their results here).
    std::function<void(int code)> on_end;

    // What the PC did that tests look at: raw-mode changes, Ctrl-Break,
    // exit-handler entries, signals.
    std::string log;

    // Waits up to `ms` for a key, a byte from the caller or room to send,
    // after flushing the display and the serial output; then moves what came.
    void idle(int ms);
    // The keyboard look of service_signals: reads it unless it was read less
    // than key_check_seconds ago; a Ctrl-Break typed is raised.
    void look_at_keyboard();
};

// How often the program's keyboard is read during continuous output, so
// that a key or Ctrl-Break is seen within a few milliseconds.
inline constexpr double kKeyCheckSeconds = 0.002;

// The installed machine; install() once at boot.
extern Machine* installed_machine;
inline Machine& machine() {
    return *installed_machine;
}
void install(Machine* m);
bool machine_installed();

// Acts on signals that arrived (Ctrl-Break, end requests, resizes). Called
// only where door code is the caller, so that it may end the program.
void service_signals();
// Raised by the signal handlers; service_signals acts on them.
extern volatile sig_atomic_t break_flag, end_flag, resize_flag;
// Whether service_signals has anything to do at this call of the door: a
// signal flag raised, or the keyboard due for a look. Counts the call; a few
// instructions, so that every interrupt call can ask it.
inline bool service_signals_due() {
    Machine& m = machine();
    if (m.calls_since_key_check + 1 < m.key_check_calls &&
        (break_flag | end_flag | resize_flag) == 0) {
        ++m.calls_since_key_check;
        return false;
    }
    return true;
}
// Installs the handlers for SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, and
// for every signal whose default action ends the process (crashes, SIGQUIT,
// SIGUSR1, SIGALRM...): those put the terminal and the serial lines back,
// then end the process by the same signal. A signal that the parent made
// the program ignore, other than a crash, stays ignored.
void install_signal_handlers();
// Puts /dev/null on standard input, output or error where the program was
// started with it closed (a BBS running the door with `>&-`), so that no
// file, socket or line opened later takes that number: the sysop's console
// would otherwise be written into a user record or sent to the caller.
// Called first thing at boot.
void hold_standard_descriptors();
// True when standard descriptor `fd` (0-2) was closed at start.
bool standard_descriptor_was_closed(int fd);
// When the program has been asked to end (SIGTERM, SIGHUP), hangs every
// serial line up, once, so that no wait inside the PC can hold the end up;
// returns whether an end was asked for. Safe anywhere in the PC.
bool hang_up_on_end_request();
// Readable once a signal the PC acts on has come (-1 before
// install_signal_handlers): every wait watches it, and empties it with
// drain_signal_wakes() when it woke the wait.
int signal_wake_fd();
void drain_signal_wakes();
// Asks for the end of the run as SIGTERM or SIGHUP would: whatever stage
// the run is in, it ends with code 1.
void request_end();
bool end_requested();
// Raises the Ctrl-Break condition as a signal would.
void request_break();

// Writes to standard output (the local console) from inside the PC, where
// ending the program is not allowed: each line feed becomes CR LF.
void stdout_write(const char* s, size_t n);

// Ends the run for good: display, serial lines, terminal; then the process.
[[noreturn]] void finish(int code);

// Boots the real PC of the program: the terminal (or a transcript), the
// system clock, the serial lines of FOSSIL_COM<n> and the sysop's console
// socket (GAZETRON_CONSOLE, or `--console PATH` before the door's arguments,
// which boot takes out of argc and argv).
void boot_real(int& argc, char** argv);
// The same for a program without door arguments (GAZETRON_CONSOLE only).
inline void boot_real() {
    int argc = 0;
    boot_real(argc, nullptr);
}

}  // namespace pc
