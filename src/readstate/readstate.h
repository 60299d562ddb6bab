// readstate.h - the door's own memory of what each caller has read.
//
// Most BBSes of today keep no EXITINFO.BBS, so clearing a flag there cannot
// tell them that a caller has read the news. The door then remembers by
// itself, in a database of its own (store.h): items a caller has read with
// their current content count as read from the start of the next call.
//
// This is the narrow interface the door calls; it keeps the run's store and
// caller here. Nothing here ends the program or writes to the caller: a
// store that cannot be used is reported once to the sysop, and the call goes
// on as if nothing had been read.
#pragma once

// The entry points stay functions of their own in optimised builds (which
// inline across files): bench/readstate.py counts the store's cost at them.
#define READSTATE_ENTRY __attribute__((noinline))

// Decides whether this run keeps its own read state and, when it does, opens
// the store for the caller of node `node`: BBS user number `number` (0 when
// the drop file gives none), name `user`, on the BBS named `bbs` (shown, not
// compared: the board a caller belongs to is GAZETRON_BBS's). It does when
// GAZETRON_STATE names a database, or when GAZETRON_STATE is not "off" and
// the exit-information file `exitinfo` (a DOS name) does not exist; the
// database is then GAZETRON_STATE's or "gazetron.db" in the current
// directory. Returns non-zero when the door keeps its own read state.
READSTATE_ENTRY int readstate_open(const char* exitinfo, const char* bbs, const char* user,
                                   long number, int node);

// The board's name as the sysop gives it in GAZETRON_BBS, or NULL when it
// is not set: the welcome line's name then, in place of the drop file's.
const char* readstate_board(void);

// Non-zero when the caller has read item `item` with the content that its
// file holds now: `file`, or `fallback` when `file` cannot be opened (the
// names the viewer tries). The content decides, not the number: an item the
// sysop renumbered is still read. A file that cannot be read is never read:
// the caller has not seen it.
READSTATE_ENTRY int readstate_isread(int item, const char* file, const char* fallback);

// Records that the caller has read item `item`: the file they were shown
// (`file`, or `fallback` when it cannot be opened) as it now holds, and with
// it the item's file for the other mode (`other`, or `other_fallback`), so
// that a caller whose terminal is in the other mode next time has read it
// too; one transaction. When the caller's own file cannot be read they were
// shown nothing, and nothing is recorded.
READSTATE_ENTRY void readstate_mark(int item, const char* file, const char* fallback,
                                    const char* other, const char* other_fallback);

// Non-zero when the exit-information file existed at the start of the run,
// so that the BBS reads a cleared flag back.
int readstate_exitinfo(void);

// The caller has read every item: closes the store and runs the sysop's GAZETRON_ON_COMPLETE
// command, when one is set, and reports how it ended to the sysop.
READSTATE_ENTRY void readstate_complete(void);

// The sysop's command line `gazetron --state [PATH] list | forget NAME |
// forget --all`, with argv[1] "--state". Returns the program's exit code.
int readstate_command(int argc, char* argv[]);
