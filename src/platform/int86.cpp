// int86.cpp - software interrupts: the door's one way into the machine.
//
// The door makes several of these calls for every byte it prints, so the
// way in is kept short: the signal check is a few instructions while there
// is nothing to do, and each service returns AX itself so that the call
// ends in a jump to it.
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

namespace pc {
int int10(REGS& r);
int int21(REGS& r);
}  // namespace pc

namespace {

int serve(int intno, REGS* in, REGS* out) {
    if (out != in) *out = *in;
    switch (intno) {
        case 0x10:
            return pc::int10(*out);
        case 0x14:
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

int fossil_setport(int port, const char* setting) {
    pc::Machine& m = pc::machine();
    if (setting == nullptr || pc::serial::sysop_set_port(port)) return 0;
    pc::serial::PortSetting parsed;
    std::string why;
    if (!pc::serial::parse_setting(setting, parsed, why)) {
        dos_report("COM%d: the drop file's link \"%s\" cannot be used: %s", port + 1, setting,
                   why.c_str());
        return 0;
    }
    // The caller must never reach the sysop's hot keys or shell.
    if (m.sysop_input >= 0 && pc::serial::setting_is_descriptor(parsed, m.sysop_input)) {
        dos_report("COM%d: the drop file names the sysop's keyboard (%s) as the caller's line; "
                   "set FOSSIL_COM%d=stdio when the BBS runs the door on standard input",
                   port + 1, setting, port + 1);
        return 0;
    }
    m.serial->assign(port, setting);
    return 1;
}
