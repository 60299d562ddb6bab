// viewer.cpp - a news item page by page, and the continue prompt.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"

// The item's pause before each prompt, a second at a time with a look at
// the carrier after each: a caller who hangs up during a pause of hours
// ends the run within a second or two, as at a prompt, instead of holding
// the node to the pause's end. Nothing else runs meanwhile: the sysop's hot
// keys wait for the prompt. A negative pause (a typing error in the
// configuration) waits nothing.
static void pause(int seconds) {
    for (int i = 0; i < seconds; i++) {
        dos_sleep(1);
        CARRCHK();
    }
}

// A news file that is there but cannot be read is the sysop's to know; a
// missing one is no fault (the item then shows nothing). `where` holds the
// path reported last, so that the fallback name finding the same file (the
// names match without regard to case) does not report it twice.
static void unreadable(const char* name, char* where) {
    char here[MAXPATH];
    dos_hostpath(name, here, sizeof here);
    unsigned attrib;
    if (dos_getfileattr(name, &attrib) == 0 && std::strcmp(here, where) != 0)
        dos_report("cannot open %s: %s", here, dos_file_error());
    std::strcpy(where, here);
}

void READTEXT(char* s, int paged) {
    char dostring[181];
    uint16_t lines = 1;

    char where[MAXPATH] = "";
    DOSFILE* fp = dos_fopen(s, "rt");
    if (fp == NULL) {
        unreadable(s, where);
        std::strcpy(s + 8, ".asc");
        fp = dos_fopen(s, "rt");
        if (fp == NULL) {
            unreadable(s, where);
            return;
        }
    }
    // News written in an ordinary editor today is UTF-8: the caller gets
    // its characters in CP437.
    dos_fnewstext(fp);

    CLS();
    PRINTG("\x1b[0;32m");
    long place2 = dos_ftell(fp);
    PRINTM("\n");

    while (!dos_feof(fp) && !dos_ferror(fp)) {
        if (dos_fgets(dostring, sizeof dostring, fp) == NULL) break;
        long place = dos_ftell(fp);
        if (place <= place2) {
            // The stream did not move on: skip past the line ends instead
            // of showing the same text again.
            int c;
            do {
                c = dos_fgetc(fp);
            } while (c == '\n');
            continue;
        }
        place2 = place;
        PRINTM(dostring);

        if (numlines == 0) continue;
        lines++;
        if (lines > numlines - 1) {
            lines = 1;
            FOSSIL(8, 0);
            FOSSIL(0x0A, 0);  // keys typed ahead of the page break
            pause(paged);
            if (!graphics) printfm("\n");
            hitreturn("Hit [Enter] to continue");
            CLS();
            PRINTG("\x1b[0;32m");
        }
    }

    if (dos_ferror(fp))
        dos_report("cannot read %s: %s", dos_hostpath(s, where, sizeof where), dos_file_error());
    dos_fclose(fp);
    pause(paged);
    if (!graphics) printfm("\n");
    hitreturn("Hit [Enter] to continue");
}

void hitreturn(const char* format, ...) {
    // A prompt longer than the buffer is cut there.
    char buffer[PRINTBUF];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    size_t length = std::strlen(buffer);

    startt = GETDOORTIME();
    PRINTM(buffer);
    for (;;) {
        IDLECHECK();
        if (INKEY() == 13) break;
    }
    for (size_t i = 0; i < length; i++) PRINTM("\b \b");
}
