// process.cpp - signal handlers, the signals' effects on the run, and the end of
// the process.
//
// Signal handlers only set flags (or, for a signal that kills the process,
// put the terminal back); the PC acts on the flags where door code has called
// it, so that ending the run always goes through the door's own exit handler.
#include "platform/machine/process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/attach/attach_server.h"
#include "platform/attach/attach_socket.h"
#include "platform/console/console.h"
#include "platform/console/renderer.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace pc {

namespace {

void on_break(int) {
    break_flag = 1;
    wake_waits();
}
void on_end_signal(int) {
    end_flag = end_flag + 1;
    wake_waits();
}
void on_resize(int) {
    resize_flag = 1;
    wake_waits();
}
void on_stop(int) {
    stop_flag = 1;
    wake_waits();
}
void on_continue(int) {
    continue_flag = 1;
    wake_waits();
}

// A crash, or a signal whose default action ends the process: the sysop's
// terminal and the serial lines must not stay raw, nor the console socket
// stay behind. Then die as the signal would have made the process die
// (SA_RESETHAND has put the default back; the raised signal is taken as the
// handler returns).
void on_fatal(int sig) {
    attach::remove_console_socket_now();
    if (machine_installed()) machine().serial->restore_lines();
    console::emergency_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Signals that are faults of the program itself: always caught.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Signals from outside whose default action ends the process and that
// reach a door in practice: a sysop's or a BBS's kill, a timer program, the
// CPU and file size limits, a power failure. One that the parent set to be
// ignored stays ignored.
constexpr int kFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGPWR};

// The fatal handler, once: SA_RESETHAND puts the default back as it runs.
void handle_fatal(int sig) {
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    sigaction(sig, &fatal, nullptr);
}

// No SA_RESTART: a signal must end a poll at once.
void handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
}

// `fn` for `sig` with `flags`, unless the parent made the program ignore
// it: one system call, which answers the disposition it replaced (a second
// one gives an ignored signal back its SIG_IGN).
void handle_unless_ignored(int sig, void (*fn)(int), int flags) {
    struct sigaction sa {};
    struct sigaction before {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, &before) == 0 && before.sa_handler == SIG_IGN)
        sigaction(sig, &before, nullptr);
}

}  // namespace

// The handlers of the signals from outside whose default action ends the
// process (or stops it): installed once the PC has changed something
// outside itself that they must put back (until then such a signal ends the
// process as it would have anyway, with nothing left behind).
void install_outside_signal_handlers() {
    for (int sig : kFatalSignals) handle_unless_ignored(sig, on_fatal, SA_RESETHAND);
    // The rest of the signals that would end the process never come
    // unasked (SIGVTALRM and SIGPROF from timers of the process's own, SIGIO
    // for descriptors set to signal, SIGSTKFLT, the real-time signals
    // between programs that agree on them), but one sent by hand must not
    // leave the terminal raw either: they are held, all in one call instead
    // of a handler each. A program the door starts gets an empty mask.
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT}) sigaddset(&held, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    handle_unless_ignored(SIGTSTP, on_stop, 0);
    handle(SIGCONT, on_continue);
}

namespace {

// The stop SIGTSTP asked for, as its default action makes it (none in an
// orphaned process group), then its handler again.
void stop_as_asked() {
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    handle(SIGTSTP, on_stop);
}

// Job control: the sysop's terminal gets its own mode and screen back
// before the door stops, and the door's once it goes on. A SIGSTOP cannot
// be caught: its SIGCONT alone takes the terminal again (the sysop's shell
// has put its own mode back meanwhile). A console lent to the shell stays
// as the shell has it.
void service_job_control(Machine& m) {
    const bool stop = stop_flag != 0;
    stop_flag = 0;
    continue_flag = 0;
    if (m.console_lent) {
        if (stop) stop_as_asked();
        return;
    }
    m.console->suspend();
    if (stop) stop_as_asked();
    continue_flag = 0;  // the continue that ended this stop
    m.console->resume();
}

}  // namespace

void install_signal_handlers() {
    open_signal_wakes();
    handle(SIGINT, on_break);
    handle(SIGTERM, on_end_signal);
    handle(SIGHUP, on_end_signal);
    handle(SIGWINCH, on_resize);
    signal(SIGPIPE, SIG_IGN);
    for (int sig : kCrashSignals) handle_fatal(sig);
    on_outside_changes(install_outside_signal_handlers);
}

bool hang_up_on_end_request() {
    if (!end_flag) return false;
    Machine& m = machine();
    if (!m.hung_up_for_end) {
        m.hung_up_for_end = true;
        m.serial->hang_up_all();
    }
    return true;
}

void service_signals() {
    Machine& m = machine();
    if (++m.calls_since_key_check >= m.key_check_calls) {
        m.calls_since_key_check = 0;
        m.look_at_keyboard();
    }
    if (resize_flag) {
        resize_flag = 0;
        m.console->resized();
    }
    if (stop_flag || continue_flag) service_job_control(m);
    // A Ctrl-Break raised before the program has set its hook waits for the
    // hook; one that says stop ends the run.
    if (break_flag && m.break_handler != nullptr) {
        break_flag = 0;
        m.note("ctrl-break");
        if (m.break_handler() == 0) dos_exit(0);
    }
    if (end_flag && !m.ending) {
        // Ended from outside: hang up as the sysop's hot key would, so the
        // exit handler's drain meets the lost carrier and cannot hang.
        m.ending = true;
        m.note("end signal");
        hang_up_on_end_request();
        if (!m.in_exit_handler) dos_exit(1);
    }
    if (end_flag > 2) {
        // Asked three times: the handler is stuck; end without it.
        finish(1);
    }
}

void finish(int code) {
    Machine& m = machine();
    // Ended from outside, the run ends as a hang-up does, whatever stage it
    // was in: the end in progress (a drain that met the hang-up) and the
    // order in which its status requests saw the line go do not matter.
    if (end_flag) code = 1;
    // An end before the drop file placed the caller (no configuration, the
    // usage text): the sysop's settings alone decide where its lines go.
    m.ensure_seated();
    m.console->flush();
    m.serial->close_all(2000);
    if (m.keys.held() && m.keyboard != nullptr) m.keyboard->discard();
    m.console->end();
    if (m.attached != nullptr) m.attached->end(code);
    if (m.on_end) m.on_end(code);
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace pc
