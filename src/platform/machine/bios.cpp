// bios.cpp - BIOS video services (interrupt 10h) on the console's screen.
#include "platform/machine/bios.h"

#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

namespace pc {

int int10(REGS& r) {
    console::Screen& s = machine().console->screen();
    switch (r.h.ah) {
        case 0x02:  // set cursor: DH row, DL column (page 0 only)
            s.move(r.h.dh, r.h.dl);
            break;
        case 0x03:  // read cursor: DH row, DL column, CX its shape
            r.h.dh = static_cast<uint8_t>(s.row());
            r.h.dl = static_cast<uint8_t>(s.col());
            r.x.cx = 0x0607;
            break;
        case 0x06:  // scroll a window up: AL lines, BH blank attribute
            s.scroll_up(r.h.ch, r.h.cl, r.h.dh, r.h.dl, r.h.al, r.h.bh);
            break;
        default:
            break;
    }
    return r.x.ax;
}

}  // namespace pc
