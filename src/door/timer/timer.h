// timer.h - the call timer, the time limit and the status bar.
#pragma once

#include <cstdint>

#include "door/state.h"

// Reads the time of day (DOS service 2Ch) into `t`.
void READCLOCK(struct clocktime* t);

// One tick: reads the time of day and returns the whole seconds since
// start-up. Gives the two-minute warning, logs the caller off at the time
// limit (the run ends with code 0) and redraws the status clock once a
// second.
uint32_t GETDOORTIME(void);

// Redraws the name field of the status bar (row 25, white on blue), which
// blanks the clock until the next tick in a new second.
void PRINT_STAT(void);
