// keyboard.cpp - local keystrokes from the sysop's terminal.
#include "platform/console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console/console.h"

namespace pc::console {

namespace {
constexpr uint8_t kCtrlC = 3;
}

TerminalKeyboard::TerminalKeyboard(int fd, const Console& console) : fd_(fd), console_(console) {}

// Watched only while the display owns the terminal; in cooked mode the
// terminal's lines belong to whatever the sysop types at the shell.
int TerminalKeyboard::fd() const { return console_.raw() && !gone_ ? fd_ : -1; }

// The sysop's terminal went away (hung up, closed): nobody can press a key
// any more, and a descriptor that has hung up would end every wait at once.
// The run ends as a hang-up would.
void TerminalKeyboard::lost() {
    gone_ = true;
    request_end();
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
        unsigned char buf[64];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            lost();
            break;
        }
        if (n < 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == kCtrlC)
                brk = true;
            else
                keys.push(buf[i]);
        }
        if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
    return brk;
}

}  // namespace pc::console
