// int86.cpp - software interrupts: the door's one way into the machine.
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/serial/driver.h"

namespace pc {
void int10(REGS& r);
void int21(REGS& r);
}  // namespace pc

int int86(int intno, union REGS* in, union REGS* out) {
    pc::service_signals();
    if (out != in) *out = *in;
    switch (intno) {
        case 0x10:
            pc::int10(*out);
            break;
        case 0x14:
            pc::machine().serial->int14(*out);
            break;
        case 0x21:
            pc::int21(*out);
            break;
        default:
            break;
    }
    return out->x.ax;
}
