// state.h - the door's program-wide state and its news item table.
//
// Everything the door remembers lives here for the whole run, with the
// initial values the door starts from. Buffers have fixed sizes; a text in
// one always ends with a zero byte.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// A time of day as DOS reports it.
struct clocktime {
    unsigned char hour, minute, second, hundredths;
};

// ---- door state ----
extern unsigned char graphics;    // non-zero: the caller has ANSI graphics
extern uint16_t baud;             // line speed; 0 is a local run
extern unsigned char commport;    // FOSSIL port number, 0 = COM1
extern uint16_t timelimit;        // minutes the caller may stay
extern unsigned char numlines;    // viewer page length
extern char username[36];         // the caller's full name
extern char system_name[64];      // the BBS's name
extern int16_t nodenumber;        // the node: from the drop file's name or its node line
extern char path[MAXPATH];        // the drop file's place, as the command line gives it
extern char dropfile[MAXPATH];    // the drop file in use; empty when none was found
// The directory the BBS's files for this call are in, ending in a separator:
// the drop file's own directory, else `path` as given. The exit-information
// file (and anything else kept beside the drop file) is looked for here.
extern char dropdir[MAXPATH];
extern unsigned char chatting;    // non-zero while the sysop chats
extern struct clocktime starter;  // time of day at start-up
extern union REGS rg;             // register block of every interrupt call
extern uint32_t startt;           // idle mark: call-timer reading at the last activity

// ---- news item table ----
enum { MAXOPTIONS = 10, OPTIONLEN = 80 };
extern int16_t numoptions;                   // number of news items
extern char options[MAXOPTIONS][OPTIONLEN];  // titles, with their line feeds
extern int16_t tmslp[MAXOPTIONS];            // pause of each item, in seconds
extern int16_t readop[MAXOPTIONS];           // read marks; item n is entry n
extern char flag[OPTIONLEN];                 // user-flag line, e.g. "A1\n"
