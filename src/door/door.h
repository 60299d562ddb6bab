// door.h - start-up and shutdown of a door run.
#pragma once

// The door's entry point: checks the command line, loads the configuration
// and the drop file, prepares the console and the serial link, and runs the
// door. Never returns: every run ends through dos_exit with its exit code.
//   0  the run is over (all read, no items, usage, no configuration, time up)
//   1  the carrier was lost, or the sysop hung up
//   2  the caller stayed idle too long
//   3  the FOSSIL driver did not answer
int door_main(int argc, char* argv[]);

// Writes the usage text to standard output (the sysop's side only).
void PRINTHELP(void);

// Ctrl-Break handler: always answers 1, carry on.
int break_handler(void);

// Exit handler, registered once start-up has set up the console: drains and
// releases the serial link, closes files, puts standard output back into
// cooked mode and resets the colours.
void deinitialize(void);
