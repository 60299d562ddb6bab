// process.h - signals and the end of the process (process.cpp).
#pragma once

#include "platform/host/signals.h"
#include "platform/machine/machine.h"

namespace pc {

// Acts on signals that arrived (Ctrl-Break, end requests, resizes). Called
// only where door code is the caller, so that it may end the program.
void service_signals();
// Whether service_signals has anything to do at this call of the door: a
// signal flag raised, or the keyboard due for a look. Counts the call; a few
// instructions, so that every interrupt call can ask it.
inline bool service_signals_due() {
    Machine& m = machine();
    if (m.calls_since_key_check + 1 < m.key_check_calls &&
        (break_flag | end_flag | resize_flag | stop_flag | continue_flag) == 0) {
        ++m.calls_since_key_check;
        return false;
    }
    return true;
}
// Installs the handlers for SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH and
// the crashes, and, from the moment the PC changes something outside itself
// (a terminal's mode, a shared descriptor's flags, the console socket's
// file: outside_changed), for the other signals from outside whose default
// action ends the process and that reach a door in practice (SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU...): those put the terminal and the
// serial lines back, then end the process by the same signal; and for the
// stop of job control (SIGTSTP: the terminal put back, then the stop) and
// SIGCONT (the terminal taken again and redrawn, also after a SIGSTOP). A
// signal that the parent made the program ignore, other than a crash, stays
// ignored.
void install_signal_handlers();
// The handlers of those other signals, at once.
void install_outside_signal_handlers();
// When the program has been asked to end (SIGTERM, SIGHUP), hangs every
// serial line up, once, so that no wait inside the PC can hold the end up;
// returns whether an end was asked for. Safe anywhere in the PC.
bool hang_up_on_end_request();
// Ends the run for good: display, serial lines, terminal; then the process.
[[noreturn]] void finish(int code);

}  // namespace pc
