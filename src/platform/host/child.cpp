// child.cpp - runs a program as a child, to its end or its bound.
#include "platform/host/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/host/unique_fd.h"

namespace pc {

namespace {

// Every descriptor from 3 on closes at exec: nothing of the door (serial
// lines, sockets, files, the display's own) reaches the child, whatever
// flags it was opened with.
void close_on_exec_from_3() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 3; fd < limit; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the child after fork: only async-signal-safe calls. Why the exec
// failed goes through `report` (close-on-exec: it reads end of file when the
// exec worked). The descriptors set up here live until the exec.
[[noreturn]] void exec_child(const ChildProgram& p, int collect, int report) {
    if (p.session) {
        setsid();
        if (p.controlling) ioctl(p.in, TIOCSCTTY, 0);
    } else {
        setpgid(0, 0);
        if (p.foreground >= 0) give_terminal(p.foreground, getpid());
    }

    // The streams, moved out of the way first so that none overwrites
    // another on its way to 0, 1 and 2.
    auto source = [&](int fd, int mode) {
        if (fd == kDevNull) return ::open("/dev/null", mode | O_CLOEXEC);
        return fcntl(fd == kCollect ? collect : fd, F_DUPFD_CLOEXEC, 3);
    };
    int streams[3] = {source(p.in, O_RDONLY), source(p.out, O_WRONLY), source(p.err, O_WRONLY)};
    for (int i = 0; i < 3; ++i) {
        if (streams[i] < 0 || dup2(streams[i], i) < 0) {
            int err = errno;
            (void)!write(report, &err, sizeof err);
            _exit(127);
        }
    }
    close_on_exec_from_3();

    // Dispositions exec would keep (ignored ones), and the mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.search_path)
        execvpe(p.path, p.argv, p.envp);
    else
        execve(p.path, p.argv, p.envp);
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

void on_child(int) {}

constexpr int kWatchedHere = 2;      // the report and output pipes
constexpr int kLeftoverLookMs = 50;  // how often a stopping group is looked at

}  // namespace

void give_terminal(int tty, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    while (tcsetpgrp(tty, group) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool group_has_others(pid_t group, pid_t leader) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return true;  // cannot tell: the group is treated as not empty
    while (dirent* e = readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid == leader) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        UniqueFd stat(::open(path, O_RDONLY | O_CLOEXEC));
        if (!stat) continue;
        char text[512];
        ssize_t n = read(stat.get(), text, sizeof text - 1);
        if (n <= 0) continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last parenthesis.
        const char* close = nullptr;
        for (const char* c = text; *c != '\0'; ++c)
            if (*c == ')') close = c;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
            continue;
        if (pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

ChildResult run_child(const ChildProgram& p, Clock& clock, const ChildBounds& b,
                      const ChildWatch& w) {
    ChildResult r;
    const bool collect = p.out == kCollect || p.err == kCollect;
    UniquePipe report(O_CLOEXEC | O_NONBLOCK);
    UniquePipe output(O_CLOEXEC | O_NONBLOCK);
    if (!report || (collect && !output)) {
        r.error = errno;
        return r;
    }
    if (!collect) {
        output.read_end.reset();
        output.write_end.reset();
    }

    // SIGCHLD, SIGTERM and SIGHUP are only let through while waiting, so
    // none can slip in between a look and the wait. A handler of SIGCHLD of
    // its own also keeps a child from being reaped behind the run's back
    // when the BBS started the door with SIGCHLD ignored.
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
    auto restore_signals = [&] {
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        sigaction(SIGCHLD, &old_child, nullptr);
    };

    const pid_t pid = fork();
    if (pid < 0) {
        r.error = errno;
        restore_signals();
        return r;
    }
    if (pid == 0) exec_child(p, output.write_end.get(), report.write_end.get());
    // Both sides set the group, so it is in place whichever runs first.
    if (!p.session) {
        setpgid(pid, pid);
        if (p.foreground >= 0) give_terminal(p.foreground, pid);
    }
    report.write_end.reset();
    output.write_end.reset();

    bool reported = false;
    auto read_report = [&] {
        int err = 0;
        ssize_t n = read(report.read_end.get(), &err, sizeof err);
        if (n == 0) {
            reported = r.started = true;
        } else if (n == static_cast<ssize_t>(sizeof err)) {
            reported = true;
            r.error = err;
        }
    };
    // A bounded read of what came: a child that writes without end must not
    // hold the run up.
    auto read_output = [&] {
        for (int chunk = 0; output.read_end && chunk < 16; ++chunk) {
            char buf[512];
            ssize_t n = read(output.read_end.get(), buf, sizeof buf);
            if (n > 0) {
                size_t room = b.output_bytes - r.output.size();
                r.output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) output.read_end.reset();
            return;
        }
    };

    const Clock::time_point start = clock.now();
    bool ended = false, stopping = false;
    Clock::time_point kill_at{};
    // The group, and the child itself when it moved out of it (it may join
    // another group of the door's session): the run waits for the child,
    // so a signal that missed it would leave that wait without end. Until
    // it is reaped its number is its own.
    auto signal_all = [&](int sig) {
        kill(-pid, sig);
        if (!ended && getpgid(pid) != pid) kill(pid, sig);
    };
    auto stop = [&](Clock::time_point now) {
        stopping = true;
        kill_at = now + b.grace;
        signal_all(b.stop_signal);
        signal_all(SIGCONT);
    };
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid == pid) {
            int sig = info.si_status;
            if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
                if (w.on_terminal_stop) w.on_terminal_stop(pid);
                kill(-pid, SIGCONT);
            }
            continue;
        }
        info = {};
        if (!ended &&
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            ended = true;
        if (!reported) read_report();
        read_output();

        const Clock::time_point now = clock.now();
        if (!stopping) {
            bool must = (b.limit && now - start >= *b.limit) || (w.stop_now && w.stop_now());
            if (must && !ended) {
                r.stopped = true;
                stop(now);
            } else if (ended) {
                // What it left behind in its group goes the same way.
                if (!group_has_others(pid, pid)) break;
                stop(now);
            }
        } else {
            if (ended && !group_has_others(pid, pid)) break;
            if (now >= kill_at) {
                signal_all(SIGKILL);
                break;
            }
        }

        int ms = -1;
        if (stopping)
            ms = ended ? std::min(kLeftoverLookMs, ms_until(now, kill_at)) : ms_until(now, kill_at);
        else if (b.limit)
            ms = ms_until(now, start + *b.limit);
        pollfd fds[4 + kWatchedHere];
        size_t count = w.descriptors ? w.descriptors(fds) : 0;
        if (!reported) fds[count++] = pollfd{report.read_end.get(), POLLIN, 0};
        if (output.read_end) fds[count++] = pollfd{output.read_end.get(), POLLIN, 0};
        clock.wait_outside(fds, count, ms, &waiting);
        if (w.pump && !w.pump() && !stopping && !ended) {
            r.stopped = true;
            stop(clock.now());
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!reported) read_report();  // the child is gone: its word is there
    r.status = status;
    // What it wrote just before it ended may still be in the pipe.
    for (size_t taken = 0; output.read_end && taken < 2 * b.output_bytes; taken += 16 * 512)
        read_output();
    restore_signals();
    return r;
}

}  // namespace pc
