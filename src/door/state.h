// state.h - the door's program-wide state and its news item table.
//
// Everything the door remembers lives here for the whole run, with the
// initial values the door starts from. Buffers have fixed sizes; a text in
// one always ends with a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/pc.h"

// A time of day as DOS reports it.
struct clocktime {
    unsigned char hour, minute, second, hundredths;
};

// ---- door state ----
extern unsigned char graphics;  // non-zero: the caller has ANSI graphics
extern uint16_t baud;           // line speed; 0 is a local run
extern unsigned char commport;  // FOSSIL port number, 0 = COM1
extern uint16_t timelimit;      // minutes the caller may stay
extern unsigned char numlines;  // viewer page length
extern char username[36];       // the caller's full name
extern long usernumber;         // the caller's BBS user number; 0: the drop file gives none
extern char system_name[64];    // the BBS's name
extern int16_t nodenumber;      // the node: from the drop file's name or its node line
extern char path[MAXPATH];      // the drop file's place, as the command line gives it
extern char dropfile[MAXPATH];  // the drop file in use; empty when none was found
// The directory the BBS's files for this call are in, ending in a separator:
// the drop file's own directory, else `path` as given. The exit-information
// file (and anything else kept beside the drop file) is looked for here.
extern char dropdir[MAXPATH];
// A descriptor the drop file names as the caller's connection (DOOR32.SYS
// line 2); -1: none.
extern int32_t callerhandle;
extern unsigned char chatting;    // non-zero while the sysop chats
extern struct clocktime starter;  // time of day at start-up
extern union REGS rg;             // register block of every interrupt call
extern uint32_t startt;           // idle mark: call-timer reading at the last activity

// The caller's user record: the first 476 bytes of the BBS's exit-information
// file. The door looks only at the four flag sets; bit 0 of a set is flag 1.
struct userrecord {
    unsigned char extra[361];  // not interpreted
    unsigned char flaga;       // flags A1 (bit 0) to A8 (bit 7)
    unsigned char flagb;
    unsigned char flagc;
    unsigned char flagd;
    unsigned char extraspace[111];  // not interpreted
};
static_assert(sizeof(struct userrecord) == 476, "the record is the file's first 476 bytes");
static_assert(offsetof(struct userrecord, flaga) == 361, "flag set A is byte 361");
static_assert(offsetof(struct userrecord, flagd) == 364, "flag set D is byte 364");

// ---- news item table ----
enum { MAXOPTIONS = 10, OPTIONLEN = 80 };
extern int16_t numoptions;                   // number of news items
extern char options[MAXOPTIONS][OPTIONLEN];  // titles, with their line feeds
extern int16_t tmslp[MAXOPTIONS];            // pause of each item, in seconds
extern int16_t readop[MAXOPTIONS];           // read marks; item n is entry n
extern char flag[OPTIONLEN];                 // user-flag line, e.g. "A1\n"

// ---- the caller's user record ----
extern struct userrecord user;  // read from EXITINFO.BBS, written back with the flag cleared

// ---- the call timer ----
extern uint32_t door_time;         // seconds since start-up at the last tick
extern uint16_t warned;            // the two-minute warning has been given
extern unsigned char byebye;       // the logoff has begun
extern unsigned char previewing;   // the sysop's preview: no caller, nothing recorded
extern uint16_t lastsec;           // second of the last status-clock redraw
extern struct clocktime dos_time;  // time of day read by the last tick
extern long lastreading;           // second of the day of the last tick; -1: none yet

// ---- the caller's line ----
// How much of the clear-screen code the caller was sent last. One that is
// not whole in a text (split over two, or around a BEL) reaches the caller
// as it is; in ANSI mode the home follows it, as it follows CLS's clear.
extern size_t clearsent;

// ---- the end of the run ----
extern int done;  // steps of the exit handler already taken

// Every variable above, for whoever must go over the whole state at once
// (the fuzz targets put it back to its start between inputs).
// clang-format off
#define DOOR_STATE(X)                                                              \
    X(graphics) X(baud) X(commport) X(timelimit) X(numlines) X(username)           \
    X(usernumber) X(system_name) X(nodenumber) X(path) X(dropfile) X(dropdir)      \
    X(chatting) X(callerhandle)                                                    \
    X(starter) X(rg) X(startt)                                                     \
    X(numoptions) X(options) X(tmslp) X(readop) X(flag)                            \
    X(user)                                                                        \
    X(door_time) X(warned) X(byebye) X(previewing) X(lastsec) X(dos_time) X(lastreading)         \
    X(clearsent) X(done)
// clang-format on
