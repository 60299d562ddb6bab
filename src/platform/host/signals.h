// signals.h - the process-wide conditions that signals raise, and the
// standard descriptors the program started with.
//
// The flags are set from signal handlers (and by request_*); the machine acts
// on them where door code calls it. Every layer may ask them; only the
// handlers and the request_* calls raise them.
#pragma once

#include <csignal>

namespace pc {

// Raised by the signal handlers; service_signals acts on them.
extern volatile sig_atomic_t break_flag, end_flag, resize_flag;
// Raised by SIGTSTP (stop_flag: the terminal is to be put back before the
// process stops) and SIGCONT (continue_flag: taken again, and redrawn).
extern volatile sig_atomic_t stop_flag, continue_flag;
// Puts /dev/null on standard input, output or error where the program was
// started with it closed (a BBS running the door with `>&-`), so that no
// file, socket or line opened later takes that number: the sysop's console
// would otherwise be written into a user record or sent to the caller.
// Called first thing at boot.
void hold_standard_descriptors();
// True when standard descriptor `fd` (0-2) was closed at start.
bool standard_descriptor_was_closed(int fd);
// Readable once a signal the PC acts on has come (-1 before
// open_signal_wakes): every wait watches it, and empties it with
// drain_signal_wakes() when it woke the wait.
int signal_wake_fd();
void drain_signal_wakes();
// Asks for the end of the run as SIGTERM or SIGHUP would: whatever stage
// the run is in, it ends with code 1.
void request_end();
bool end_requested();
// Raises the Ctrl-Break condition as a signal would.
void request_break();

// Something outside the process was changed that a signal from outside,
// ending the process, must not leave behind: a terminal's mode, the flags
// of a descriptor shared with the parent, a socket's file. The first call
// runs the hook given to on_outside_changes (it installs the handlers that
// put such things back); until a hook is given, the call is remembered.
// Later calls do nothing. Not for signal handlers.
void outside_changed();
void on_outside_changes(void (*hook)());

// Makes the wake-up pipe of signal_wake_fd (once; installing the handlers
// does it).
void open_signal_wakes();
// Makes a pending wait return: async-signal-safe, for the handlers.
void wake_waits();

}  // namespace pc
