// timer.cpp - the call timer, the time limit and the status bar.
//
// There is no timer interrupt: the door ticks the timer at the end of every
// output call and on every pass of its waiting loops, and each tick does
// what a clock interrupt would have done since the last one.
#include "door/timer/timer.h"

#include <cstdio>
#include <cstring>

#include "door/terminal/terminal.h"

static const long DAY = 24L * 3600;
static const long HALFDAY = 12L * 3600;

// lastreading (state.h) is the second of the day of the previous tick's
// reading; the first tick counts from start-up.
static long secondofday(const struct clocktime* t) {
    return t->hour * 3600L + t->minute * 60L + t->second;
}

// Moves door_time on by the time since the last reading. A reading that
// lies before the last one is either the day change (more than twelve hours
// back) or a clock that was set back: the second adds nothing, so a changed
// clock can neither give time back nor log the caller off, and counting
// goes on from the new reading.
static void count(void) {
    long now = secondofday(&dos_time);
    if (lastreading < 0) lastreading = secondofday(&starter);
    long step = now - lastreading;
    if (step < -HALFDAY) step += DAY;
    if (step > 0) door_time += (uint32_t)step;
    lastreading = now;
}

// Minutes left as the status bar and the warning show them.
static uint16_t minutesleft(void) {
    return (uint16_t)(timelimit - door_time / 60);
}

// The clock field: minutes left and the time of day, at column 65 of the
// status bar. A field wider than usual (five-digit minutes) starts further
// left, so that column 80 is never written: a write there would scroll the
// whole screen.
static void drawclock(void) {
    char field[32];
    std::snprintf(field, sizeof field, "%03u | %02d:%02d:%02d", (unsigned)minutesleft(),
                  dos_time.hour, dos_time.minute, dos_time.second);
    int len = (int)std::strlen(field);
    int column = 65;
    if (column + len - 1 > 79) column = 80 - len;
    int x = wherex(), y = wherey();
    gotoxy(column, 25);
    textbackground(1);
    textcolor(15);
    cprintf("%s", field);
    gotoxy(x, y);
}

void READCLOCK(struct clocktime* t) {
    rg.h.ah = 0x2C;
    int86(0x21, &rg, &rg);
    t->hour = rg.h.ch;
    t->minute = rg.h.cl;
    t->second = rg.h.dh;
    t->hundredths = rg.h.dl;
}

uint32_t GETDOORTIME(void) {
    READCLOCK(&dos_time);
    count();

    if (byebye) return door_time;

    uint32_t limit = (uint32_t)timelimit * 60;
    if (limit < door_time + 120 && !warned) {
        warned = 1;
        printfm("\nWARNING: %u minutes remaining.", (unsigned)minutesleft());
    }
    if (limit > door_time + 121 && warned) warned = 0;
    if (limit < door_time + 1) {
        byebye = 1;
        PRINTM("\nSorry, time to logoff...\n");
        FOSSIL(8, 0);
        dos_exit(0);
    }

    if (dos_time.second != lastsec) {
        lastsec = dos_time.second;
        drawclock();
    }
    return door_time;
}

void PRINT_STAT(void) {
    int x = wherex(), y = wherey();
    gotoxy(1, 25);
    textbackground(1);
    textcolor(15);
    cprintf("%-31.31s%48s", username, "");
    gotoxy(x, y);
}
