// keyboard.cpp - local keystrokes from the sysop's terminal.
#include "platform/console/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/console/console.h"
#include "platform/host/signals.h"

namespace pc::console {

TerminalKeyboard::TerminalKeyboard(int fd, const Console& console, Clock& clock, int escape_ms)
    : fd_(fd), console_(console), clock_(clock), decoder_(escape_ms) {}

// Watched only while the display owns the terminal; in cooked mode the
// terminal's lines belong to whatever the sysop types at the shell.
int TerminalKeyboard::fd() const {
    return console_.raw() && !gone_ ? fd_ : -1;
}

// A key partly received (a lone ESC so far) is settled when its escape time
// is over, so a wait must not outlast it.
int TerminalKeyboard::wake_ms() const {
    auto due = decoder_.deadline();
    if (!due || !console_.raw() || gone_) return -1;
    return std::min(ms_until(clock_.now(), *due), 1000);
}

// The sysop's terminal went away (hung up, closed): nobody can press a key
// any more, and a descriptor that has hung up would end every wait at once.
// The run ends as a hang-up would.
void TerminalKeyboard::lost() {
    gone_ = true;
    request_end();
}

void TerminalKeyboard::discard() {
    if (!gone_ && isatty(fd_)) tcflush(fd_, TCIFLUSH);
}

bool TerminalKeyboard::pump(KeyQueue& keys) {
    if (!console_.raw() || gone_) return false;
    bool brk = false;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost();
            break;
        }
        // A byte gives at most one key (and an Esc held from before one
        // more): reading no more than fits keeps a paste whole; the rest
        // waits in the terminal for a later look. Bytes are read one at a
        // time, so that an extended key holding the buffer leaves what was
        // typed after it in the terminal (for the sysop's shell).
        if (keys.room() <= 1) break;
        unsigned char byte;
        ssize_t n = read(fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            lost();
            break;
        }
        if (n < 0) break;
        brk |= decoder_.feed({&byte, 1}, clock_.now(), keys);
    }
    // Nothing more has come: a lone ESC whose time is over is Esc.
    brk |= decoder_.settle(clock_.now(), keys);
    return brk;
}

}  // namespace pc::console
