// door.h - start-up and shutdown of a door run.
#pragma once

// The version the build names; "0" for a build that names none.
#ifndef GAZETRON_VERSION
#define GAZETRON_VERSION "0"
#endif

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

// The news menu: shows the items, takes the caller's one-key choice, shows
// the item and marks it read, until every item is read; then clears the
// configured user flag and says goodbye. Returns at once after the header
// when there are no items. An idle caller (241 s) ends the run, code 2.
void MAINLOOP(void);
// Draws the menu as MAINLOOP does, from a cleared screen to its prompt,
// with the read marks as they stand (none, in a preview).
void SHOWMENU(void);
// The sysop's preview: item `item` (1-9), or the menu when 0, exactly as a
// caller in ANSI (`ansi`) or plain mode gets it through port COM1, for the
// caller `name` of BBS `bbs`, page by page with the prompts; each item's
// pause is waited only when `pauses`. Reads gazetron.cfg as a run does and
// changes nothing: no read mark is kept, no flag cleared, no completion
// program run. Never returns: 0 when shown, 2 for an item the configuration
// does not list, 1 without a configuration.
[[noreturn]] void PREVIEW(int item, int ansi, const char* name, const char* bbs, int pauses);
// Sets every read mark back to unread.
void CLEARREAD(void);
// The idle limit of the menu and the prompts: when the caller has done
// nothing for 241 seconds since the idle mark `startt`, says so to the sysop
// and ends the run with code 2.
void IDLECHECK(void);

// Shows news item file `s` page by page (numlines - 1 lines a page, 0: no
// paging), with the pause `paged` and the continue prompt at every page end
// and at the end. When `s` cannot be opened, ".asc" is written into it from
// position 8 and that name is tried; when neither opens, nothing is shown.
void READTEXT(char* s, int paged);
// Shows the formatted prompt, waits for Enter (241 s at most, then the run
// ends with code 2) and rubs the prompt out again.
void hitreturn(const char* format, ...) __attribute__((format(printf, 1, 2)));
