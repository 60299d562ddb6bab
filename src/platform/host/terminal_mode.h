// terminal_mode.h - the mode each terminal had before the PC changed it.
//
// The display and a serial port may both change the mode of one terminal:
// a port set to fd:0, fd:1 or the device path of the sysop's own terminal.
// Each puts the terminal in a mode of its own and must leave it as it was,
// but their ends do not nest (the display ends in the exit handler, the port
// when the program ends), so saving and restoring on their own, the second
// would save the first one's mode and put that back last. Here the mode is
// kept once per terminal (whatever descriptor or path reaches it): the first
// to take a terminal records its mode, every later one gets that same mode,
// and only the last to give the terminal back puts it back.
#pragma once

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include "platform/host/unique_fd.h"

namespace pc {

// The device number of the terminal behind `fd`, or false when it is no
// character device. /dev/tty has a number of its own: for it, the number of
// the terminal it stands for.
bool terminal_device(int fd, dev_t& device);
// The same for `fd` whose fstat is `st` already (one system call fewer).
// `asked`, when given, is set to whether the kernel named the terminal: it
// does for every terminal, so a character device it answers for is one.
bool terminal_device(int fd, const struct stat& st, dev_t& device, bool* asked = nullptr);
// The same for the device at `path`, which is only looked at, never opened,
// except /dev/tty (its terminal is only known through a descriptor of it).
bool terminal_device(const char* path, dev_t& device);

// What a descriptor is: its open file and, for a character device, the
// device of the terminal behind it (as terminal_device gives it).
struct FileIdentity {
    bool open = false;
    struct stat file {};
    bool device_file = false;  // a character device: `device` is its terminal's
    bool named = false;        // the kernel named the terminal: it is one
    dev_t device = 0;
};
FileIdentity identity_of(int fd);

// Takes the terminal behind `fd` and fills `original` with the mode it had
// before the PC first took it, and `device` (when given) with the
// terminal's device number; `known`, when given, is what `fd` is already
// known to be. Returns false, taking nothing, when `fd` is no terminal.
bool take_terminal(int fd, termios& original, dev_t* device = nullptr,
                   const FileIdentity* known = nullptr);

// Gives a terminal taken through `fd` back. Returns true when nobody else
// holds it any more: the caller then puts `original` back.
bool give_back_terminal(int fd);

// Whether this process is a background job of the terminal behind `fd`
// (started with &): reading that terminal or changing its mode would stop
// it. False for a terminal that is not the process's controlling one.
bool background_of(int fd);

// A pseudo-terminal of `size` (null: the default), both ends close-on-exec
// and held from the start; false (errno set) when none can be had.
bool open_pty(UniqueFd& master, UniqueFd& slave, const winsize* size);

// The mode `before` with keys read one at a time as typed: no line editing,
// echo, signal keys or flow control, no CR/LF translation of input. What is
// written to the terminal is left as it was.
termios key_mode(const termios& before);

// Keys from a terminal that no display draws on (standard input, while
// standard output is a file or a pipe, or a terminal that only gets plain
// text): the terminal is in key_mode while the keyboard is read, and in the
// mode it had otherwise.
class RawInput {
  public:
    RawInput() = default;
    ~RawInput() { stop(); }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // Takes the terminal behind `fd` into key_mode. False, with nothing
    // changed, when `fd` is no terminal.
    bool start(int fd);
    bool active() const { return fd_ >= 0; }
    // The mode it had, for a program that reads the terminal itself (the
    // sysop's shell), and back to key_mode.
    void suspend();
    void resume();
    // Gives the terminal back; the last of its holders puts its mode back.
    // Idempotent.
    void stop();

  private:
    int fd_ = -1;
    bool suspended_ = false;
    termios saved_{};
    termios keys_{};
};

// Puts the terminal of a running RawInput back in its mode from a signal
// handler (a crash): async-signal-safe. Does nothing when none runs.
void restore_raw_input_now() noexcept;

}  // namespace pc
