// int86.cpp - software interrupts: the door's one way into the machine.
//
// The door makes several of these calls for every byte it prints, so the
// way in is kept short: the signal check is a few instructions while there
// is nothing to do, and each service returns AX itself so that the call
// ends in a jump to it.
#include "platform/console/console.h"
#include "platform/machine/bios.h"
#include "platform/machine/dos.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace {

int serve(int intno, REGS* in, REGS* out) {
    if (out != in) *out = *in;
    switch (intno) {
        case 0x10:
            return pc::int10(*out);
        case 0x14:
            // A program that never placed its caller (fossil_seat) opens its
            // port as a local run would: from the sysop's settings alone.
            if (out->h.ah == 0x04) pc::machine().ensure_seated();
            return pc::machine().serial->int14(*out);
        case 0x21:
            return pc::int21(*out);
        default:
            return out->x.ax;
    }
}

// Signals first, then the service: out of line, so that the usual call
// needs no registers saved around it.
[[gnu::noinline]] int serve_after_signals(int intno, REGS* in, REGS* out) {
    pc::service_signals();
    return serve(intno, in, out);
}

}  // namespace

int int86(int intno, union REGS* in, union REGS* out) {
    if (pc::service_signals_due()) return serve_after_signals(intno, in, out);
    return serve(intno, in, out);
}

size_t dos_display_run(const unsigned char* text, size_t count) {
    if (pc::service_signals_due()) pc::service_signals();
    return pc::machine().console->display_run({text, count});
}

size_t fossil_write_block(int port, const unsigned char* bytes, size_t count) {
    if (pc::service_signals_due()) pc::service_signals();
    return pc::machine().serial->write_block(port, {bytes, count});
}
