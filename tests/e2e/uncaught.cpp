// uncaught.cpp - a small program for the end-to-end test of an exception
// that nobody catches: it boots the real PC and, as the door does, puts the
// console in raw mode, so that the full-screen display takes the sysop's
// terminal; it shows a line there and throws. It has the door's own handler
// for such an exception.
#include <stdexcept>

#include "platform/machine/boot.h"
#include "platform/pc/pc.h"

int main() {
    pc::boot_real();
    REGS r{};
    r.x.ax = 0x4400;  // standard output's device information ...
    r.x.bx = 1;
    int86(0x21, &r, &r);
    r.x.ax = 0x4401;  // ... with raw mode on
    r.x.bx = 1;
    r.h.dl = static_cast<unsigned char>(r.x.dx | 0x20);
    r.h.dh = 0;
    int86(0x21, &r, &r);
    dos_puts("a door at work\n");
    dos_sleep(1);
    throw std::runtime_error("disk on fire");
}
