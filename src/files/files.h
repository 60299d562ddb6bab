// files.h - the BBS data files: configuration, drop file, exit information.
#pragma once

// Reads "gazetron.cfg" from the current directory into the news item table.
// Does not return when the file cannot be opened: the program ends, code 0.
void GETOPTIONS(void);

// Reads the drop file DORINFO<nodenumber>.DEF in `path` into the door state.
// A missing or short file is no error: the rest keeps its initial values.
void READINFO(void);

// Removes trailing line feeds and carriage returns in place; returns `s`.
char* STRIPCR(char* s);
