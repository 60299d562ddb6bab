// menu.cpp - the news menu: the caller reads every item before leaving.
#include <cstdio>
#include <cstdlib>

#include "door/door.h"
#include "files/files.h"
#include "state.h"
#include "terminal/terminal.h"
#include "timer/timer.h"

#ifndef GAZETRON_VERSION
#define GAZETRON_VERSION "0"
#endif

// Seconds a caller may leave the menu without a choice.
static const uint32_t IDLELIMIT = 241;

void CLEARREAD(void) {
    for (int i = 0; i < MAXOPTIONS; i++) readop[i] = 0;
}

// The menu from a cleared screen; read items look different.
static void drawmenu(void) {
    CLS();
    PRINTG("\x1b[1;30m");
    PRINTM("Gazetron " GAZETRON_VERSION ", the news door\n");
    if (graphics)
        printfm("%sWelcome to %s%s's%s tidewick .\n", "\x1b[1;30m", "\x1b[1;31m", system_name,
                "\x1b[1;30m");
    else
        printfm("\nWelcome to %s's tidewick.\n", system_name);
    printfm("We know you hate it, but your gonna do it anyway!!\n\n\n\n");
}

static void drawitems(void) {
    for (int n = 1; n <= numoptions; n++) {
        const char* title = options[n - 1];
        if (graphics && !readop[n])
            printfm("\t\t%s[%s%d%s] %s%s", "\x1b[0;31m", "\x1b[1;31m", n, "\x1b[0;31m",
                    "\x1b[0;34m", title);
        else if (graphics)
            printfm("\t\t%s[%s%d%s] %s", "\x1b[1;30m", "\x1b[0;37m", n, "\x1b[1;30m", title);
        else if (!readop[n])
            printfm("\t\t[%d] %s", n, title);
        else
            printfm("\t\t[*] %s", title);
    }
    if (graphics)
        printfm("\n\n%sPlease select desired news item!\n", "\x1b[0;32m");
    else
        printfm("\n\nPlease select desired news item!\n");
}

// Waits for a digit key naming an item; returns it as the key text.
static int choose(char* input) {
    startt = GETDOORTIME();
    for (;;) {
        if (GETDOORTIME() - startt >= IDLELIMIT) {
            dos_puts("\n\x04 User time-out...\n");
            dos_exit(2);
        }
        input[0] = (char)INKEY();
        input[1] = 0;
        int num = (int)std::strtol(input, NULL, 10);
        if (num >= 1 && num <= numoptions) return num;
    }
}

static int allread(void) {
    for (int n = 1; n <= numoptions; n++)
        if (!readop[n]) return 0;
    return 1;
}

void MAINLOOP(void) {
    char input[2];
    char filename[20];

    CLEARREAD();
    do {
        drawmenu();
        if (numoptions <= 0) return;
        drawitems();
        int num = choose(input);
        std::snprintf(filename, sizeof filename, "nwsfile%c%s", input[0],
                      graphics ? ".ANS" : ".ASC");
        READTEXT(filename, tmslp[num - 1]);
        readop[num] = 1;
    } while (!allread());

    SETUSERFLAG();
    if (graphics)
        printfm("%sThanks for using the %sGAZETRON%s...", "\x1b[1;30m", "\x1b[0;31m", "\x1b[1;30m");
    else
        printfm("Thanks for using the GAZTRON");
    dos_sleep(1);
}
