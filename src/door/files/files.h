// files.h - the BBS data files: configuration, drop file, exit information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/pc.h"

// Reads "gazetron.cfg" from the current directory into the news item table.
// Does not return when the file cannot be opened: the program ends, code 0.
void GETOPTIONS(void);

// Finds the BBS's drop file from `path` and reads it into the door state,
// setting `dropfile`, `dropdir` and `nodenumber` too. `path` may be:
//   a prefix that DORINFO1.DEF completes (a directory with its separator);
//   a directory without its separator: looked inside;
//   a drop file itself: DORINFO<n>.DEF, DOOR32.SYS or DOOR.SYS, any case.
// Inside a directory the one written last of DORINFO1.DEF, DOOR32.SYS,
// DOOR.SYS and DORINFO<n>.DEF is used, that order (the lowest n) breaking
// ties; the sysop is told when there were several. A missing or short
// file is no error: the sysop is told and the rest keeps its initial values.
void READINFO(void);

// Removes trailing line feeds and carriage returns in place; returns `s`.
char* STRIPCR(char* s);

// ---- shared by the drop-file readers ----

// A drop-file line: 80 characters, line feed included, and the zero.
enum { INFOLEN = 81 };

// Reads the next line of `fp` into `line` (INFOLEN bytes) without its line
// end; the part of a longer line that does not fit is read past, so every
// line of the file counts once. NULL at the end of the file.
char* READLINE(char* line, DOSFILE* fp);

// Copies at most n - 1 characters of `src` into `dst` (n bytes), always
// ending it with a zero.
void COPYCUT(char* dst, const char* src, size_t n);

// A number from a drop-file line held to 0-65535: a larger one gives
// 65535, never a small one by wrapping; a negative one gives 0 when
// `negative_is_zero`, else it wraps as the 16-bit field does.
uint16_t NUMBER16(const char* s, int negative_is_zero);

// A BBS user record number from a drop-file line: digits alone (blanks
// around them aside), above 0 and within a long; 0, "none", for anything
// else, so that no two callers share a number cut from other text or from
// one too large.
long USERNUMBER(const char* s);

// A remote call whose file gives no speed is still remote: only whether
// `baud` is 0 matters to the door.
enum { NOSPEED = 38400 };

// Sets `username` to the caller's `name`, else to the `alias` when that is
// all the file has; with neither it keeps its value.
void CALLERNAME(const char* name, const char* alias);

// Reads DOOR32.SYS (comm type, handle, speed, BBS software, record, real
// name, handle, level, minutes, emulation, node) from `fp`. Comm type 0 is a
// local run; 1 or 2 with handle N puts port COM1 on descriptor N unless the
// sysop set FOSSIL_COM1. Without a handle the door can use (none, or the
// sysop's keyboard) the run is local: the sysop is told.
void READDOOR32(DOSFILE* fp);

// Reads DOOR.SYS (52 lines, or the short form of 31) from `fp`: the port
// (COM0: is a local run), speed, node, the caller's name, the seconds and
// minutes left, graphics (GR is ANSI) and the sysop's name.
void READDOORSYS(DOSFILE* fp);

// Clears the flag that `flag` names ("A1" to "D8", any case) in the user
// record of `dropdir` + "exitinfo.bbs" and writes the record back in place; the
// rest of the file stays as it is. Any other flag line changes no byte. Does
// not return when the file cannot be opened for reading and writing or is
// shorter than a record: the program ends with code 0, the file unchanged.
void SETUSERFLAG(void);
