// files.h - the BBS data files: configuration, drop file, exit information.
#pragma once

#include <cstddef>

// Reads "gazetron.cfg" from the current directory into the news item table.
// Does not return when the file cannot be opened: the program ends, code 0.
void GETOPTIONS(void);

// Reads the drop file DORINFO<nodenumber>.DEF in `path` into the door state.
// A missing or short file is no error: the rest keeps its initial values.
void READINFO(void);

// Removes trailing line feeds and carriage returns in place; returns `s`.
char* STRIPCR(char* s);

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

extern struct userrecord user;

// Clears the flag that `flag` names ("A1" to "D8", any case) in the user
// record of `path` + "exitinfo.bbs" and writes the record back in place; the
// rest of the file stays as it is. Any other flag line changes no byte. Does
// not return when the file cannot be opened for reading and writing or is
// shorter than a record: the program ends with code 0, the file unchanged.
void SETUSERFLAG(void);
