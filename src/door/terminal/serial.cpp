// serial.cpp - the FOSSIL wrapper and the carrier check.
//
// Every interrupt 14h call of the door is made here, through the program's
// register block `rg`. The driver's own services do the buffering; the door
// never sets a line speed or line parameter.
#include "door/state.h"
#include "door/terminal/terminal.h"

static const uint16_t SIGNATURE = 0x1954;         // a FOSSIL driver answers 04h so
static const unsigned char NOTHINGTOSEND = 0x40;  // line status
static const unsigned char CARRIER = 0x80;        // modem status

// Asks the driver for the port status: line status in AH, modem status in AL.
static void portstatus(void) {
    rg.h.ah = 0x03;
    rg.x.dx = commport;
    int86(0x14, &rg, &rg);
}

// Waits until the driver has sent everything, checking the carrier on every
// pass. The driver waits on the line while output is pending, so the loop
// does not spin.
static void drain(void) {
    do {
        CARRCHK();
        portstatus();
    } while (!(rg.h.ah & NOTHINGTOSEND));
}

unsigned char FOSSIL(unsigned char function, unsigned char arg) {
    if (baud == 0) return 0;
    if (function == 8) {
        drain();
        return 0;
    }
    if (function == 0x06 || function == 0x0B) rg.h.al = arg;
    rg.x.dx = commport;
    rg.h.ah = function;
    int86(0x14, &rg, &rg);
    if (function == 0x04) {
        if (rg.x.ax == SIGNATURE) return 0;
        dos_puts("\nFossil not responding...RTFM.\n");
        dos_exit(3);
    }
    if (function == 0x02 || function == 0x0B) return rg.h.al;
    return 0;
}

unsigned char CARRCHK(void) {
    if (baud == 0) return 0;
    portstatus();
    if (rg.h.al & CARRIER) return rg.h.ah;
    dos_sleep(1);
    portstatus();
    if (rg.h.al & CARRIER) return rg.h.ah;

    FOSSIL(0x06, 0);
    baud = 0;
    dos_puts("\n\x04 Lost carrier...\n");
    dos_exit(1);
}
