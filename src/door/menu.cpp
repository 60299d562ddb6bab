// menu.cpp - the news menu: the caller reads every item before leaving.
#include <cstdio>
#include <cstdlib>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"
#include "readstate/readstate.h"

// Seconds a caller may leave the menu or a prompt without an answer.
static const uint32_t IDLELIMIT = 241;

void CLEARREAD(void) {
    for (int i = 0; i < MAXOPTIONS; i++) readop[i] = 0;
}

void IDLECHECK(void) {
    if (GETDOORTIME() - startt >= IDLELIMIT) {
        dos_puts("\n\x04 User time-out...\n");
        dos_exit(2);
    }
}

// The menu from a cleared screen; read items look different. "tidewick"
// (with the space before the full stop in ANSI mode) and "your gonna" are
// the door's designed texts, not typos: sysops and callers know them, and
// the tests compare them byte for byte. Leave them as they are.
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

void SHOWMENU(void) {
    drawmenu();
    if (numoptions > 0) drawitems();
}

// Waits for a digit key naming an item; returns it as the key text.
static int choose(char* input) {
    startt = GETDOORTIME();
    for (;;) {
        IDLECHECK();
        input[0] = (char)INKEY();
        input[1] = 0;
        int num = (int)std::strtol(input, NULL, 10);
        if (num >= 1 && num <= numoptions) return num;
    }
}

// Item `key`'s file as the viewer is given it in ANSI or plain mode, and the
// name the viewer tries when that one does not open.
static void itemnames(char key, int ansi, char* filename, char* fallback, size_t size) {
    std::snprintf(filename, size, "nwsfile%c%s", key, ansi ? ".ANS" : ".ASC");
    std::snprintf(fallback, size, "%.8s.asc", filename);
}

// When the door keeps its own read state (a BBS without EXITINFO.BBS), the
// items this caller read on earlier calls, as they are now, start out read.
// Returns non-zero when it does.
static int LOADREAD(void) {
    char exitname[MAXPATH + 16];
    char filename[20], fallback[20];
    std::snprintf(exitname, sizeof exitname, "%sexitinfo.bbs", dropdir);
    if (!readstate_open(exitname, system_name, username, usernumber, nodenumber)) return 0;
    for (int n = 1; n <= numoptions && n < MAXOPTIONS; n++) {
        itemnames((char)('0' + n), graphics, filename, fallback, sizeof filename);
        if (readstate_isread(n, filename, fallback)) readop[n] = 1;
    }
    return 1;
}

// Records item `num` as read at once, so that a caller who hangs up later
// is not asked for it again. The file of the caller's mode is recorded as it
// was shown, and the other mode's file with it: they are one piece of news,
// and a caller whose terminal is in the other mode next time has read it
// all the same. A file that could not be shown is read for this run only.
static void SAVEREAD(int num) {
    char filename[20], fallback[20], other[20], otherfallback[20];
    itemnames((char)('0' + num), graphics, filename, fallback, sizeof filename);
    itemnames((char)('0' + num), !graphics, other, otherfallback, sizeof other);
    readstate_mark(num, filename, fallback, other, otherfallback);
}

static int allread(void) {
    for (int n = 1; n <= numoptions; n++)
        if (!readop[n]) return 0;
    return 1;
}

void MAINLOOP(void) {
    char input[2];
    char filename[20];

    char fallback[20];

    CLEARREAD();
    int own = LOADREAD();
    if (own && numoptions > 0 && allread()) {
        // Nothing new since the last call: one line in place of the menu.
        if (graphics)
            printfm("%sNo news since your last call.\n", "\x1b[0;32m");
        else
            printfm("No news since your last call.\n");
    } else {
        do {
            drawmenu();
            if (numoptions <= 0) return;
            drawitems();
            int num = choose(input);
            itemnames(input[0], graphics, filename, fallback, sizeof filename);
            READTEXT(filename, tmslp[num - 1]);
            readop[num] = 1;
            if (own) SAVEREAD(num);
        } while (!allread());
    }

    // The flag goes to a BBS that reads it back; without one the door's own
    // record is all there is.
    if (!own || readstate_exitinfo()) SETUSERFLAG();
    if (own) readstate_complete();
    // The plain farewell's "GAZTRON" is the door's designed text, as it
    // always was; only the ANSI one spells the name out. Not a typo.
    if (graphics)
        printfm("%sThanks for using the %sGAZETRON%s...", "\x1b[1;30m", "\x1b[0;31m", "\x1b[1;30m");
    else
        printfm("Thanks for using the GAZTRON");
    dos_sleep(1);
}
