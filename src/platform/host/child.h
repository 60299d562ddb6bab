// child.h - runs a program as a child, to its end or its bound.
//
// The one way the PC runs another program (the sysop's shell, the sysop's
// GAZETRON_ON_COMPLETE program). The child gets a process group of its own
// (or a session), only the three standard descriptors of the door's, and
// default signal handling. Whether the exec worked comes back through a
// report pipe. The child is waited for on the clock it is given; when it
// must stop (its bound passed, or the caller asks) its whole group gets the
// stop signal and, a grace later, SIGKILL. When it ends, whatever it left
// in its group is ended the same way, so that nothing it started outlives
// the run unless it detached on purpose (a session or group of its own).
// The child is reaped only after that, so its group's number cannot have
// gone to another process while it is signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/devices/devices.h"

namespace pc {

// Where a standard stream of the child goes: a descriptor of the door's,
// or one of these.
inline constexpr int kDevNull = -1;  // /dev/null
inline constexpr int kCollect = -2;  // a pipe whose bytes the run keeps

struct ChildProgram {
    const char* path = nullptr;  // looked for on PATH when it has no slash and `search_path`
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    bool search_path = false;
    int in = kDevNull, out = kCollect, err = kCollect;
    // A group of its own (and, with `foreground`, the foreground of that
    // terminal), or with `session` a session of its own, whose controlling
    // terminal is `in` when `controlling` is set.
    int foreground = -1;
    bool session = false;
    bool controlling = false;
};

struct ChildBounds {
    // The child is stopped once this has passed since it started.
    std::optional<Clock::duration> limit;
    // What a stop sends its group first (with SIGCONT, so that a stopped
    // process acts on it); then, `grace` later, SIGKILL.
    int stop_signal = SIGTERM;
    Clock::duration grace = std::chrono::seconds(1);
    size_t output_bytes = 4096;  // of kCollect's, the first this many kept
};

// What the run looks at while it waits, beside the child. Each is optional.
struct ChildWatch {
    // Asked at each wake: whether the child must stop now.
    std::function<bool()> stop_now;
    // More descriptors to wait on; returns how many it put in `fds` (room
    // for 4).
    std::function<size_t(pollfd* fds)> descriptors;
    // After each wake; false: the child must stop.
    std::function<bool()> pump;
    // The child stopped itself from a terminal (SIGTSTP, SIGTTIN, SIGTTOU):
    // called before it is continued (the door has no job control to leave
    // it stopped for).
    std::function<void(pid_t group)> on_terminal_stop;
};

struct ChildResult {
    bool started = false;  // the exec worked
    int error = 0;         // errno of a start that failed (fork, pipes, exec)
    int status = 0;        // wait status, once started
    bool stopped = false;  // stopped by its bound, stop_now or pump
    std::string output;    // kCollect's bytes
};

// Runs `program` to its end. Signals: SIGCHLD, SIGTERM and SIGHUP reach the
// door only while the run waits, so an end request wakes it (stop_now can
// look at the flag the door's handler raised).
ChildResult run_child(const ChildProgram& program, Clock& clock, const ChildBounds& bounds,
                      const ChildWatch& watch = {});

// Makes `group` the foreground process group of terminal `tty`, even from
// a background group (SIGTTOU is held meanwhile). Safe after fork.
void give_terminal(int tty, pid_t group);

// Whether process group `group` has a live process other than `leader`.
bool group_has_others(pid_t group, pid_t leader);

}  // namespace pc
