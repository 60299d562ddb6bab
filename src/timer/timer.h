// timer.h - the call timer, the time limit and the status bar.
#pragma once

#include <cstdint>

#include "state.h"

// One tick: reads the time of day and returns the whole seconds since
// start-up. Gives the two-minute warning, logs the caller off at the time
// limit (the run ends with code 0) and redraws the status clock once a
// second.
uint32_t GETDOORTIME(void);

// Redraws the name field of the status bar (row 25, white on blue), which
// blanks the clock until the next tick in a new second.
void PRINT_STAT(void);

// The timer's own state, kept from one tick to the next.
extern uint32_t door_time;         // seconds since start-up at the last tick
extern uint16_t warned;            // the two-minute warning has been given
extern unsigned char byebye;       // the logoff has begun
extern uint16_t lastsec;           // second of the last status-clock redraw
extern struct clocktime dos_time;  // time of day read by the last tick
