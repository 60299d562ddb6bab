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
#include <pty.h>
#include <sys/ioctl.h>
#include <strings.h>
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
#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

extern char** environ;

namespace pc {

namespace {

// How long a hung-up interpreter has to go before it is killed. The
// interpreter is a real process, so this is the system's time even on a
// simulated PC.
constexpr std::chrono::seconds kHangUpGrace{2};

// GAZETRON_SHELL: unset, empty or "off" keeps the terminal keyboard's
// shell off; "on" allows it; an absolute path allows it and names the
// interpreter.
enum class ShellGate { off, on, path, unknown };
ShellGate shell_gate(const char*& value) {
    value = std::getenv("GAZETRON_SHELL");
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

// Makes `pgrp` the foreground group of `tty`. The door may be a background
// group by then, which would get SIGTTOU for it unless that is blocked.
void give_terminal(int tty, pid_t pgrp) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    while (tcsetpgrp(tty, pgrp) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Every descriptor from 3 on closes at exec: nothing of the door (serial
// lines, sockets, files, the display's own) reaches the interpreter,
// whatever flags it was opened with.
void close_on_exec_from_3() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 3; fd < limit; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Where the interpreter runs: its standard streams, the terminal handed to
// it (-1: none) and its environment. With `relay`, `in` is a pseudo-terminal
// that becomes the interpreter's controlling terminal and the attached
// console relays it while the interpreter runs.
struct Seat {
    int in, out, err;
    int tty = -1;
    console::AttachServer* relay = nullptr;
    char** env = environ;
};

// In the child after fork: only async-signal-safe calls. Reports why the
// exec failed through `report` (close-on-exec: it reads end of file when the
// exec worked).
[[noreturn]] void exec_interpreter(const char* path, const Seat& seat, int report) {
    const int in = seat.in, out = seat.out, tty = seat.tty;
    // Dispositions the door changed that exec would keep (ignored ones).
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
        signal(sig, SIG_DFL);
    if (tty >= 0) {
        setpgid(0, 0);
        give_terminal(tty, getpid());
    } else {
        setsid();
        if (seat.relay != nullptr) ioctl(in, TIOCSCTTY, 0);
    }

    // The streams, moved out of the way first so that none overwrites
    // another on its way to 0, 1 and 2.
    int streams[3] = {
        in >= 0 ? fcntl(in, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_RDONLY | O_CLOEXEC),
        fcntl(out, F_DUPFD_CLOEXEC, 3),
        fcntl(seat.err, F_DUPFD_CLOEXEC, 3),
    };
    for (int i = 0; i < 3; ++i) {
        if (streams[i] < 0 || dup2(streams[i], i) < 0) {
            int err = errno;
            (void)!write(report, &err, sizeof err);
            _exit(127);
        }
    }
    close_on_exec_from_3();

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {const_cast<char*>(path), nullptr};
    execve(path, argv, seat.env);
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

void on_child(int) {}

// Runs the interpreter to its end with the door's signals arranged for it;
// the terminal stays with whatever group it was handed to.
int run(const char* path, const Seat& seat) {
    const int tty = seat.tty;
    // SIGCHLD, SIGTERM and SIGHUP are only let through while waiting, so
    // none can slip in between a check and the wait.
    struct sigaction child_action {
    }, old_child{};
    child_action.sa_handler = on_child;
    sigemptyset(&child_action.sa_mask);
    sigaction(SIGCHLD, &child_action, &old_child);
    sigset_t held, old_mask;
    sigemptyset(&held);
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &old_mask);
    sigset_t waiting = old_mask;
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigdelset(&waiting, sig);

    int result = -1;
    int report[2];
    pid_t pid = -1;
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) == 0) {
        pid = fork();
        if (pid == 0) exec_interpreter(path, seat, report[1]);
        close(report[1]);
        if (pid > 0) {
            // Both sides set the group, so it is in place whichever runs first.
            if (tty >= 0) {
                setpgid(pid, pid);
                give_terminal(tty, pid);
            }
            // Whether the program started is known once the report pipe
            // gives end of file (the exec worked) or the exec's error. It is
            // watched with the child, not waited for on its own: a child
            // stopped before its exec would otherwise hold the door for ever.
            bool reported = false, started = false;
            auto read_report = [&] {
                int err = 0;
                ssize_t n = read(report[0], &err, sizeof err);
                if (n >= 0) {
                    reported = true;
                    started = n == 0;
                }
            };

            bool hung_up = false, killed = false, sysop_gone = false;
            Clock& clock = system_clock();
            Clock::time_point deadline{};
            for (;;) {
                int status = 0;
                pid_t w = waitpid(pid, &status, WNOHANG | WUNTRACED);
                if (w == pid && WIFSTOPPED(status)) {
                    int sig = WSTOPSIG(status);
                    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
                        if (tty >= 0) give_terminal(tty, pid);
                        kill(-pid, SIGCONT);
                    }
                    continue;
                }
                if (w == pid) {
                    if (!reported) read_report();  // the child is gone: its word is there
                    if (started)
                        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
                if (w < 0 && errno != EINTR) break;  // not ours to wait for any more

                if ((end_requested() || sysop_gone) && !hung_up) {
                    hung_up = true;
                    deadline = clock.now() + kHangUpGrace;
                    kill(-pid, SIGHUP);
                    kill(-pid, SIGCONT);
                }
                timespec left{}, *timeout = nullptr;
                if (hung_up && !killed) {
                    auto rest = deadline - clock.now();
                    if (rest <= Clock::duration::zero()) {
                        killed = true;
                        kill(-pid, SIGKILL);
                        continue;
                    }
                    auto secs = std::chrono::floor<std::chrono::seconds>(rest);
                    left.tv_sec = static_cast<time_t>(secs.count());
                    left.tv_nsec = static_cast<long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(rest - secs).count());
                    timeout = &left;
                }
                pollfd fds[3];
                size_t watched = seat.relay != nullptr ? seat.relay->shell_watch(fds, 0) : 0;
                if (!reported) fds[watched++] = pollfd{report[0], POLLIN, 0};
                ppoll(watched > 0 ? fds : nullptr, watched, timeout, &waiting);
                if (!reported) read_report();
                if (seat.relay != nullptr && !seat.relay->shell_pump()) sysop_gone = true;
            }
        }
        close(report[0]);
    }

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGCHLD, &old_child, nullptr);
    return result;
}

// The interpreter on a pseudo-terminal of the attached console's size and
// terminal type; the local display goes on showing the door meanwhile.
int shell_on_attached(Machine& m) {
    console::AttachServer& attached = *m.attached;
    m.console->flush();
    int rows = 25, cols = 80;
    std::string term;
    attached.shell_terminal(rows, cols, term);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // The door's environment with the attached terminal's type.
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) vars.emplace_back(*e);
    vars.push_back("TERM=" + term);
    std::vector<char*> env;
    for (std::string& v : vars) env.push_back(v.data());
    env.push_back(nullptr);

    attached.shell_begin(master);
    int result = run(interpreter(), Seat{slave, slave, slave, -1, &attached, env.data()});
    close(slave);
    attached.shell_end();
    close(master);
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
        m.log += "shell\n";
        return result;
    }
    m.console->suspend();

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

    m.console->resume();
    m.log += "shell\n";
    return result;
}
