// shell.cpp - the sysop's command interpreter, run on the sysop's terminal.
//
// Job control: the interpreter runs in a process group of its own. When the
// door's group holds the foreground of the sysop's terminal, that group is
// handed to the interpreter for as long as it runs, so that Ctrl-C, Ctrl-Backslash
// and Ctrl-Z typed there reach the interpreter and never the door; then the
// door takes the terminal back. Without such a terminal the interpreter gets
// a session of its own, so it can never open the door's controlling terminal
// (which may be the caller's line). Either way no signal meant for the
// interpreter's group can reach the door.
//
// The door has no job control of its own to go back to, so an interpreter
// stopped from its terminal (Ctrl-Z to a program that does not catch it) is
// continued at once; otherwise the door would wait for it for ever.
//
// An end request (SIGTERM, SIGHUP) hangs the interpreter's group up, kills
// it if it has not gone after a grace period, and returns: the door's next
// call into the PC ends the run in order.
//
// From the terminal keyboard the shell starts only when GAZETRON_SHELL
// allows it: on a BBS the terminal behind standard input may be a caller's.
//
// When the sysop works from the attached console (the console socket), the
// interpreter runs on a pseudo-terminal of its own instead, in a session of
// its own with that terminal as its controlling one, and the attached
// console relays it; the local terminal is left as it is. A sysop who
// detaches meanwhile hangs the interpreter up as an end request does.
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/attach/attach_server.h"
#include "platform/console/console.h"
#include "platform/host/child.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_mode.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

extern char** environ;

namespace pc {

namespace {

// How long a hung-up interpreter has to go before it is killed.
constexpr std::chrono::seconds kHangUpGrace{2};

// GAZETRON_SHELL: unset, empty or "off" keeps the terminal keyboard's
// shell off; "on" allows it; an absolute path allows it and names the
// interpreter.
enum class ShellGate { off, on, path, unknown };
ShellGate shell_gate(const char*& value) {
    value = value_or_null(settings().shell);
    if (value == nullptr || *value == '\0' || strcasecmp(value, "off") == 0) return ShellGate::off;
    if (strcasecmp(value, "on") == 0) return ShellGate::on;
    if (value[0] == '/') return ShellGate::path;
    return ShellGate::unknown;
}

// GAZETRON_SHELL's path, else COMSPEC, else SHELL, else /bin/sh; a variable
// set to nothing counts as not set.
const char* interpreter() {
    const char* gate = nullptr;
    if (shell_gate(gate) == ShellGate::path) return gate;
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return "/bin/sh";
}

// The terminal the interpreter may have, or -1: the sysop's input, when it
// is a terminal whose foreground the door's group holds.
int handed_terminal(int fd) {
    if (fd < 0 || !isatty(fd)) return -1;
    return tcgetpgrp(fd) == getpgrp() ? fd : -1;
}

// Where the interpreter runs: its standard streams (`in` -1: /dev/null),
// the terminal handed to it (-1: none) and its environment. With `relay`,
// `in` is a pseudo-terminal that becomes the interpreter's controlling
// terminal and the attached console relays it while the interpreter runs.
struct Seat {
    int in, out, err;
    int tty = -1;
    attach::AttachServer* relay = nullptr;
    char** env = environ;
};

// Runs the interpreter to its end; the terminal stays with whatever group
// it was handed to. An end request or a sysop who detached hangs it up.
int run(const char* path, const Seat& seat) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    ChildProgram program;
    program.path = path;
    program.argv = argv;
    program.envp = seat.env;
    program.in = seat.in >= 0 ? seat.in : kDevNull;
    program.out = seat.out;
    program.err = seat.err;
    if (seat.tty >= 0) {
        program.foreground = seat.tty;
    } else {
        program.session = true;
        program.controlling = seat.relay != nullptr;
    }
    ChildBounds bounds;
    bounds.stop_signal = SIGHUP;
    bounds.grace = kHangUpGrace;

    bool sysop_gone = false;
    ChildWatch watch;
    watch.stop_now = [&] { return end_requested() || sysop_gone; };
    if (seat.relay != nullptr) {
        watch.descriptors = [&](pollfd* fds) {
            return seat.relay->shell_watch(std::span<pollfd>(fds, 4), 0);
        };
        watch.pump = [&] {
            if (!seat.relay->shell_pump()) sysop_gone = true;
            return !sysop_gone;
        };
    }
    if (seat.tty >= 0)
        watch.on_terminal_stop = [&](pid_t group) { give_terminal(seat.tty, group); };

    ChildResult r = run_child(program, *machine().clock, bounds, watch);
    if (!r.started) return -1;
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 128 + WTERMSIG(r.status);
}

// The interpreter on a pseudo-terminal of the attached console's size and
// terminal type; the local display goes on showing the door meanwhile.
int shell_on_attached(Machine& m) {
    attach::AttachServer& attached = *m.attached;
    m.console->flush();
    int rows = 25, cols = 80;
    std::string term;
    attached.shell_terminal(rows, cols, term);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    UniqueFd master, slave;
    if (!open_pty(master, slave, &size)) return -1;
    fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    // The door's environment with the attached terminal's type.
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) vars.emplace_back(*e);
    vars.push_back("TERM=" + term);
    std::vector<char*> env;
    for (std::string& v : vars) env.push_back(v.data());
    env.push_back(nullptr);

    attached.shell_begin(master.get());
    const int tty = slave.get();
    int result = run(interpreter(), Seat{tty, tty, tty, -1, &attached, env.data()});
    slave.reset();
    attached.shell_end();
    return result;
}

}  // namespace

}  // namespace pc

int dos_shell_allowed(void) {
    pc::Machine& m = pc::machine();
    // The attached console's peer was checked at its hello: the door's own
    // user or root.
    if (m.attached != nullptr && m.attached->shell_here()) return 1;
    const char* value = nullptr;
    pc::ShellGate gate = pc::shell_gate(value);
    if (gate == pc::ShellGate::on || gate == pc::ShellGate::path) return 1;
    // Standard input may be a caller's terminal (a BBS that runs the door on
    // a pseudo-terminal): the shell from it is the sysop's to allow.
    if (gate == pc::ShellGate::unknown)
        dos_report(
            "Alt+J: GAZETRON_SHELL=\"%s\" is neither on, off nor an absolute path; the shell "
            "stays off",
            value);
    else
        dos_report(
            "Alt+J: the sysop's shell is off; set GAZETRON_SHELL=on (or the shell's path) where "
            "the door runs on your own terminal, or attach with gazetron --attach");
    return 0;
}

int dos_shell(void) {
    pc::Machine& m = pc::machine();
    if (m.attached != nullptr && m.attached->shell_here()) {
        int result = pc::shell_on_attached(m);
        m.note("shell");
        return result;
    }
    m.console->suspend();
    m.console_lent = true;

    // The terminal's mode and foreground come back as they were, whatever
    // the interpreter left.
    const int tty = pc::handed_terminal(m.sysop_input);
    termios mode{};
    const bool have_mode = tty >= 0 && tcgetattr(tty, &mode) == 0;
    int result =
        pc::run(pc::interpreter(), pc::Seat{m.sysop_input, m.sysop_output, STDERR_FILENO, tty});
    if (tty >= 0) {
        pc::give_terminal(tty, getpgrp());
        if (have_mode) tcsetattr(tty, TCSANOW, &mode);
    }

    m.console_lent = false;
    m.console->resume();
    m.note("shell");
    return result;
}
