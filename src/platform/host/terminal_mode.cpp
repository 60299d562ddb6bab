// terminal_mode.cpp - one saved mode per terminal, shared by its users.
#include "platform/host/terminal_mode.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/host/signals.h"
#include "platform/host/unique_fd.h"

namespace pc {

namespace {

// A terminal the PC holds, known by its device number.
struct Held {
    dev_t device = 0;
    // Zero marks a free slot: find() skips it whatever device number it still carries, and
    // take_terminal may reuse it.
    int holders = 0;
    termios original{};
};

// The display, and a port or two on the same terminal, are all there is.
std::array<Held, 8> held;

// What a crash handler needs to put the keyboard's terminal back.
struct InputRecord {
    // start() writes fd and mode only while this is false, so a handler that sees true finds both
    // complete.
    std::atomic<bool> active{false};
    int fd = -1;
    termios mode{};
};
InputRecord g_input;

Held* find(dev_t device) {
    for (Held& h : held)
        if (h.holders > 0 && h.device == device) return &h;
    return nullptr;
}

}  // namespace

bool terminal_device(int fd, dev_t& device) {
    struct stat st {};
    return fstat(fd, &st) == 0 && terminal_device(fd, st, device);
}

bool terminal_device(int fd, const struct stat& st, dev_t& device, bool* asked) {
    if (asked != nullptr) *asked = false;
    if (!S_ISCHR(st.st_mode)) return false;
    device = st.st_rdev;
    unsigned int real = 0;  // the kernel says which terminal /dev/tty is
    // Where the ioctl fails, st_rdev stands and the result is still true: /dev/null passes here as
    // a character device, with `asked` left false.
    if (ioctl(fd, TIOCGDEV, &real) == 0) {
        device = static_cast<dev_t>(real);
        if (asked != nullptr) *asked = true;
    }
    return true;
}

bool terminal_device(const char* path, dev_t& device) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    device = st.st_rdev;
    if (st.st_rdev != makedev(5, 0)) return true;  // not /dev/tty
    UniqueFd fd(open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return true;  // no terminal to stand for
    return terminal_device(fd.get(), device);
}

FileIdentity identity_of(int fd) {
    FileIdentity id;
    id.open = fstat(fd, &id.file) == 0;
    id.device_file = id.open && terminal_device(fd, id.file, id.device, &id.named);
    return id;
}

bool take_terminal(int fd, termios& original, dev_t* device_out, const FileIdentity* known) {
    dev_t device = 0;
    termios now{};
    const bool chr = known != nullptr ? known->device_file : terminal_device(fd, device);
    if (known != nullptr) device = known->device;
    // tcgetattr is what turns away character devices that are no terminals, such as /dev/null.
    if (!chr || tcgetattr(fd, &now) != 0) return false;
    if (device_out != nullptr) *device_out = device;
    // Runs before the caller can change the mode, so a hook already given has done its work by
    // then.
    outside_changed();
    if (Held* h = find(device)) {
        ++h->holders;
        original = h->original;
        return true;
    }
    original = now;
    for (Held& h : held) {
        if (h.holders == 0) {
            h = Held{device, 1, now};
            break;
        }
    }
    // A full table (never with the parts of this PC) only loses the sharing.
    return true;
}

// The device is looked up again from `fd`, which must therefore still be open on the terminal that
// was taken. With two holders, the first call leaves a count of 1 and returns false, the second
// reaches 0 and returns true.
bool give_back_terminal(int fd) {
    dev_t device;
    if (!terminal_device(fd, device)) return true;
    Held* h = find(device);
    // Without an entry, as after a full table, no sharer is known, so the caller puts back the
    // mode it saved itself.
    if (h == nullptr) return true;
    return --h->holders == 0;
}

bool background_of(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    // tcgetpgrp gives -1 when the terminal is not the controlling one, which the first test turns
    // into false.
    return foreground > 0 && foreground != getpgrp();
}

termios key_mode(const termios& before) {
    termios t = before;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    // With ICANON off, these two make a read wait for at least one byte, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

bool RawInput::start(int fd) {
    if (active()) return true;
    if (!take_terminal(fd, saved_)) return false;
    fd_ = fd;
    suspended_ = false;
    keys_ = key_mode(saved_);
    g_input.active = false;
    g_input.fd = fd;
    g_input.mode = saved_;
    // Raised before the mode changes, so a crash between the two lines still restores; at worst
    // that writes back the mode already in force.
    g_input.active = true;
    tcsetattr(fd, TCSANOW, &keys_);
    return true;
}

// Only the mode goes back: the hold on the terminal stays counted until stop(), and keys_ is kept
// for resume().
void RawInput::suspend() {
    if (!active() || suspended_) return;
    g_input.active = false;
    tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

void RawInput::resume() {
    if (!active() || !suspended_) return;
    suspended_ = false;
    tcsetattr(fd_, TCSANOW, &keys_);
    g_input.active = true;
}

void RawInput::stop() {
    if (!active()) return;
    g_input.active = false;
    // Must come before fd_ is cleared, since the terminal is found through it. While another
    // holder remains, the mode is left untouched.
    if (give_back_terminal(fd_)) tcsetattr(fd_, TCSANOW, &saved_);
    fd_ = -1;
    suspended_ = false;
}

void restore_raw_input_now() noexcept {
    // The exchange lets only one caller do the restore, so a second call finds false and does
    // nothing.
    if (g_input.active.exchange(false)) tcsetattr(g_input.fd, TCSANOW, &g_input.mode);
}

bool open_pty(UniqueFd& master, UniqueFd& slave, const winsize* size) {
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, size) != 0) return false;
    master.reset(m);
    slave.reset(s);
    // openpty takes no close-on-exec flag, so each end gets it here, once the owners hold them.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return true;
}

}  // namespace pc
