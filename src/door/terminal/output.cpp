// output.cpp - the output engine: every text the caller sees leaves here.
//
// A text goes to the local console through DOS display output and, in a
// remote run, to the caller through the FOSSIL driver: control codes byte
// by byte, runs of other text and escape sequences through the block forms
// of the same two services. On the way the clear-screen code and form feeds clear both screens, BEL
// is dropped, carriage returns become line feeds, every line feed leaves as LF CR, and a tab is
// four spaces. The local cursor is kept off the status-bar row, and every call ends with one tick
// of the call timer.
//
// The texts are read, never changed: the door prints literals, and reading
// the text once from the front gives what rewriting it in place would.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"

static const unsigned char FORMFEED = 12;
static const unsigned char BELL = 7;
static const int LASTTEXTROW = 23;  // BIOS row 23 is screen row 24

// The clear-screen code of ANSI.SYS; anywhere in a text it clears both sides.
static const char CLEARCODE[] = "\x1b[2J";
static const size_t CLEARLEN = sizeof CLEARCODE - 1;

// Offers one byte to the driver until it takes it, checking the carrier
// between refusals. Only for a remote run: locally the wrapper answers 0.
static void sendbyte(unsigned char c) {
    while (FOSSIL(0x0B, c) == 0) CARRCHK();
}

// Follows the clear code through `n` bytes sent to the caller; returns how
// many of them end with one just completed, 0 when none is. It stops where
// the code is broken: the bytes hold no whole clear code of their own, so
// nothing later in them can complete one (a later escape may begin one,
// which putrun follows).
static size_t clearends(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] == (unsigned char)CLEARCODE[clearsent])
            clearsent++;
        else
            clearsent = p[i] == 0x1b ? 1 : 0;
        if (clearsent == CLEARLEN) {
            clearsent = 0;
            return i + 1;
        }
        if (clearsent == 0) return 0;
    }
    return 0;
}

static void sendhome(void) {
    for (const char* s = "\x1b[H"; *s != 0; s++) sendbyte((unsigned char)*s);
}

// One byte to the local console through DOS display output, then to the
// caller.
static void putboth(unsigned char c) {
    rg.h.ah = 0x02;
    rg.h.dl = c;
    int86(0x21, &rg, &rg);
    if (baud != 0) {
        sendbyte(c);
        if (graphics && (clearsent > 0 || c == 0x1b) && clearends(&c, 1)) sendhome();
    }
}

// The local cursor row, BIOS numbering (0-24).
static int cursorrow(void) {
    rg.h.ah = 0x03;
    rg.h.bh = 0;
    int86(0x10, &rg, &rg);
    return rg.h.dh;
}

void CHECKPOS(void) {
    if (cursorrow() <= LASTTEXTROW) return;
    // Rows 0-23 up by one, a blank light grey line at the bottom; the
    // status bar on row 24 stays.
    rg.h.ah = 0x06;
    rg.h.al = 1;
    rg.h.bh = 0x07;
    rg.h.ch = 0;
    rg.h.cl = 0;
    rg.h.dh = LASTTEXTROW;
    rg.h.dl = 79;
    int86(0x10, &rg, &rg);
    rg.h.ah = 0x02;
    rg.h.bh = 0;
    rg.h.dh = LASTTEXTROW;
    rg.h.dl = 0;
    int86(0x10, &rg, &rg);
}

// Offers a run of bytes to the driver as a block until it has taken them
// all, checking the carrier between refusals, as sendbyte does byte by byte.
static void sendrun(const unsigned char* p, size_t n) {
    while (n > 0) {
        size_t took = fossil_write_block(commport, p, n);
        if (took == 0) {
            CARRCHK();
            continue;
        }
        p += took;
        n -= took;
    }
}

// Whether `p` starts the clear code; the text goes on at least that far
// or ends with its terminating zero before.
static int isclear(const unsigned char* p) {
    return std::strncmp((const char*)p, CLEARCODE, CLEARLEN) == 0;
}

// The clear code's progress after a run sent to the caller whose last
// escape is at `esc`: the run holds no whole clear code (PRINTM takes those
// out), so from its last escape on it is either the start of one or not.
static size_t clearprefix(const unsigned char* esc, const unsigned char* end) {
    size_t n = (size_t)(end - esc);
    return n < CLEARLEN && std::memcmp(esc, CLEARCODE, n) == 0 ? n : 0;
}

// A run of text and escape sequences (no other control code, and no whole
// clear code) goes to the local console in pieces that end where the
// cursor changes rows, and to the caller as a block: both sides get the
// bytes they would get one by one, and the cursor is looked at after each
// piece where it would have been looked at after each byte, its row having
// stayed the same until then. Where the row is not known to be off the
// status bar, the piece is one byte. The clear code is followed as byte by
// byte: a run can complete one an earlier text began, and its last escape
// can begin one for the next text. Returns where the text goes on.
static const unsigned char* putrun(const unsigned char* p, int row_known) {
    size_t n = 1;
    int escapes = p[0] == 0x1b;
    if (row_known)
        for (;; n++) {
            if (p[n] >= 0x20) continue;
            if (p[n] != 0x1b || isclear(p + n)) break;
            escapes = 1;
        }
    size_t shown = dos_display_run(p, n);
    if (baud != 0) {
        size_t cleared = 0;
        if (graphics) {
            if (clearsent > 0) cleared = clearends(p, shown);
            const unsigned char* esc =
                escapes ? (const unsigned char*)memrchr(p, 0x1b, shown) : nullptr;
            if (esc != nullptr && (size_t)(esc - p) >= cleared)
                clearsent = clearprefix(esc, p + shown);
        }
        if (cleared == 0) {
            sendrun(p, shown);
        } else {
            sendrun(p, cleared);
            sendhome();
            sendrun(p + cleared, shown - cleared);
        }
    }
    if (cursorrow() > LASTTEXTROW) CHECKPOS();
    return p + shown;
}

void PRINTM(const char* text) {
    const unsigned char* p = (const unsigned char*)text;
    // Whether the cursor is known to be off the status-bar row: so it is
    // after each look at it here.
    int row_known = 0;
    while (*p != 0) {
        if (*p >= 0x20 || (*p == 0x1b && !isclear(p))) {
            p = putrun(p, row_known);
            row_known = 1;
            continue;
        }
        unsigned char c = *p;
        if (c == 0x1b) {
            c = FORMFEED;
            p += CLEARLEN;
        } else {
            p++;
        }
        if (c == BELL) continue;
        if (c == '\r') c = '\n';

        if (c == FORMFEED) {
            CLS();
            row_known = 0;
        } else if (c == '\t') {
            PRINTM("    ");
            row_known = 0;
        } else {
            putboth(c);
            if (c == '\n') putboth('\r');
            if (cursorrow() > LASTTEXTROW) CHECKPOS();
            row_known = 1;
        }
    }
    GETDOORTIME();
}

void printfm(const char* format, ...) {
    // Each call formats into its own buffer, so a warning printed by a tick
    // inside a nested call never overwrites a text still being written.
    // A text longer than PRINTBUF - 1 bytes is cut there.
    char buffer[PRINTBUF];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    PRINTM(buffer);
}

void PRINTG(const char* text) {
    if (graphics) PRINTM(text);
}

void CLS(void) {
    char clr_string[12];
    if (graphics) PRINTM("\x1b[0;30m");
    // ANSI.SYS homes the cursor on a clear; a VT100-class terminal does not,
    // so the home is sent too.
    std::strcpy(clr_string, graphics ? "\x1b[0m\x1b[2J\x1b[H" : "\x0c");
    if (baud != 0)
        for (const char* s = clr_string; *s != 0; s++) sendbyte((unsigned char)*s);
    dos_puts("\x1b[0;2m\x1b[2J");
    PRINT_STAT();
}
