// terminal_mode.cpp - one saved mode per terminal, shared by its users.
#include "platform/host/terminal_mode.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>

namespace pc {

namespace {

// A terminal the PC holds, known by its device number.
struct Held {
    dev_t device = 0;
    int holders = 0;
    termios original{};
};

// The display, and a port or two on the same terminal, are all there is.
std::array<Held, 8> held;

Held* find(dev_t device) {
    for (Held& h : held)
        if (h.holders > 0 && h.device == device) return &h;
    return nullptr;
}

}  // namespace

bool terminal_device(int fd, dev_t& device) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    device = st.st_rdev;
    unsigned int real = 0;  // the kernel says which terminal /dev/tty is
    if (ioctl(fd, TIOCGDEV, &real) == 0) device = static_cast<dev_t>(real);
    return true;
}

bool terminal_device(const char* path, dev_t& device) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    device = st.st_rdev;
    if (st.st_rdev != makedev(5, 0)) return true;  // not /dev/tty
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // no terminal to stand for
    bool known = terminal_device(fd, device);
    close(fd);
    return known;
}

bool take_terminal(int fd, termios& original) {
    dev_t device;
    termios now{};
    if (!terminal_device(fd, device) || tcgetattr(fd, &now) != 0) return false;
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

bool give_back_terminal(int fd) {
    dev_t device;
    if (!terminal_device(fd, device)) return true;
    Held* h = find(device);
    if (h == nullptr) return true;
    return --h->holders == 0;
}

}  // namespace pc
