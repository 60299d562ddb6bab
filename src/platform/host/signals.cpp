// signals.cpp - the flags raised by signals, and the wake-up pipe that ends a
// wait when one comes.
#include "platform/host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t end_flag = 0;
volatile sig_atomic_t resize_flag = 0;
volatile sig_atomic_t stop_flag = 0;
volatile sig_atomic_t continue_flag = 0;

namespace {

bool closed_at_start[3] = {false, false, false};

// Written to by the handlers and watched by every wait of the PC, so that a
// signal that comes just before a wait begins ends it as surely as one that
// comes during it (that one also ends the poll with EINTR).
int wake_pipe[2] = {-1, -1};

// The hook of on_outside_changes, and whether it is owed a call.
void (*outside_hook)() = nullptr;
bool outside_pending = false;
bool outside_done = false;

}  // namespace

void outside_changed() {
    if (outside_done) return;
    if (outside_hook == nullptr) {
        outside_pending = true;
        return;
    }
    outside_done = true;
    outside_hook();
}

void on_outside_changes(void (*hook)()) {
    outside_hook = hook;
    if (outside_pending) {
        outside_pending = false;
        outside_changed();
    }
}

void open_signal_wakes() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
}

void wake_waits() {
    if (wake_pipe[1] < 0) return;
    int saved = errno;
    char b = 1;
    (void)!write(wake_pipe[1], &b, 1);  // a full pipe is awake already
    errno = saved;
}

void hold_standard_descriptors() {
    // One poll says which of the three are closed (POLLNVAL) without waiting.
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled = poll(fds, 3, 0) >= 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (polled ? !(fds[fd].revents & POLLNVAL) : (fcntl(fd, F_GETFD) >= 0 || errno != EBADF))
            continue;
        // The lowest free number is this one, the ones below being open.
        int null = open("/dev/null", O_RDWR);
        if (null < 0) continue;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
        closed_at_start[fd] = true;
    }
}

bool standard_descriptor_was_closed(int fd) {
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

void request_break() {
    break_flag = 1;
    wake_waits();
}

void request_end() {
    end_flag = end_flag + 1;
    wake_waits();
}

int signal_wake_fd() {
    return wake_pipe[0];
}

void drain_signal_wakes() {
    char buf[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool end_requested() {
    return end_flag != 0;
}

}  // namespace pc
