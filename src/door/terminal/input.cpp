// input.cpp - the door's one way to read a key, and the sysop's hot keys.
//
// INKEY never waits: it returns a key of the local keyboard, else in a
// remote run a byte from the caller, else 0. Extended keys of the local
// keyboard never reach the caller of INKEY; they are the sysop's hot keys.
// Bytes from the caller are plain keys, whatever they contain.
#include <cstdio>

#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"

static const unsigned char DATAWAITING = 0x01;  // line status bit 0

// Scan codes of the hot keys.
static const unsigned char ALT_H = 0x23;
static const unsigned char ALT_J = 0x24;
static const unsigned char ALT_C = 0x2E;
static const unsigned char UP = 0x48;
static const unsigned char DOWN = 0x50;

// Reads a key without echo (int 21h AH=08h).
static unsigned char readkey(void) {
    rg.h.ah = 0x08;
    int86(0x21, &rg, &rg);
    return rg.h.al;
}

unsigned char INKEY(void) {
    rg.h.ah = 0x0B;
    int86(0x21, &rg, &rg);
    if (rg.h.al != 0) {
        unsigned char key = readkey();
        if (key != 0) return key;
        SPECIALKEY(readkey());
    }
    if (baud != 0) {
        if (!(CARRCHK() & DATAWAITING)) return 0;
        unsigned char key = FOSSIL(0x02, 0);
        // Ctrl-C leaves the sysop's preview, whose line is the sysop's own
        // terminal in raw mode; from a caller it is a key like any other.
        if (key == 0x03 && previewing) dos_exit(0);
        return key;
    }
    GETDOORTIME();
    return 0;
}

// The sysop leaves for the command interpreter and comes back. The caller
// stays connected: the driver is released and taken again, not the line.
static void dosshell(void) {
    char curdir[66];
    char newdir[82];

    PRINTM("\nThe SysOp has jumped to DOS...please wait...\n");
    FOSSIL(8, 0);

    rg.h.ah = 0x19;
    int86(0x21, &rg, &rg);
    unsigned char drive = rg.h.al;
    if (dos_getcurdir(drive + 1, curdir) != 0) curdir[0] = 0;

    FOSSIL(5, 0);
    dos_puts("\nEXIT to return\n");
    dos_shell();
    FOSSIL(4, 0);

    rg.h.ah = 0x0E;
    rg.h.dl = drive;
    int86(0x21, &rg, &rg);
    std::snprintf(newdir, sizeof newdir, "\\%s", curdir);
    dos_chdir(newdir);

    PRINTM("\nThe SysOp has returned...please continue...\n");
}

unsigned char SPECIALKEY(unsigned char a) {
    switch (a) {
        case ALT_H:
            FOSSIL(0x06, 0);
            dos_exit(1);
        case ALT_J:
            // Nothing reaches the caller for a shell that does not start.
            if (dos_shell_allowed()) dosshell();
            break;
        case ALT_C:
            if (chatting == 0) {
                chatting = 1;
                CHAT();
            } else {
                chatting = 0;
            }
            break;
        case UP:
            // At the top it stays: a wrap to 0 would log the caller off.
            if (timelimit < 0xFFFF) timelimit++;
            break;
        case DOWN:
            if (timelimit > 0) timelimit--;
            break;
        default:
            break;
    }
    startt = GETDOORTIME();
    return 0;
}
