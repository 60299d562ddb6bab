// config.cpp - the door configuration file "gazetron.cfg".
#include <cstdlib>
#include <cstring>

#include "door/files/files.h"
#include "door/state.h"

// Items 1 to 9 are chosen by one digit key; a tenth could never be read.
static const long MAXITEMS = 9;

// Reads one configuration line into `buf` (OPTIONLEN bytes) as the line
// reader does, line feed included. A line too long for the buffer is cut to
// OPTIONLEN - 2 characters and a line feed, and the rest of it is skipped,
// so the lines after it keep their meaning. Bytes are counted as read, so a
// zero byte inside a line does not hide its length. Returns 0 at the end of
// the file.
static int readline(char* buf, DOSFILE* f) {
    int len = 0;
    int c = -1;
    while (len < OPTIONLEN - 1 && (c = dos_fgetc(f)) != -1) {
        buf[len++] = (char)c;
        if (c == '\n') break;
    }
    buf[len] = '\0';
    if (len == 0) return 0;
    if (len == OPTIONLEN - 1 && c != '\n') {
        c = dos_fgetc(f);
        if (c != -1) {
            buf[OPTIONLEN - 2] = '\n';
            while (c != -1 && c != '\n') c = dos_fgetc(f);
        }
    }
    return 1;
}

void GETOPTIONS(void) {
    char line[OPTIONLEN];
    char where[MAXPATH];
    DOSFILE* fp = dos_fopen("gazetron.cfg", "rt");
    if (fp == NULL) {
        dos_report("cannot open %s: %s", dos_hostpath("gazetron.cfg", where, sizeof where),
                   dos_file_error());
        dos_puts("Unable to open gazetron.cfg");
        dos_exit(0);
    }
    // Titles typed in a UTF-8 editor reach the menu in CP437.
    dos_fnewstext(fp);

    if (readline(line, fp)) {
        long count = std::strtol(line, NULL, 10);
        if (count > MAXITEMS) count = MAXITEMS;
        if (count < 0) count = 0;
        numoptions = (int16_t)count;

        if (readline(flag, fp)) {
            for (int i = 0; i < numoptions; i++) {
                if (!readline(options[i], fp)) break;
                if (!readline(line, fp)) break;
                tmslp[i] = (int16_t)std::strtol(line, NULL, 10);
            }
        }
    }
    // What was read stands, as for a short file.
    if (dos_ferror(fp))
        dos_report("cannot read %s: %s", dos_hostpath("gazetron.cfg", where, sizeof where),
                   dos_file_error());
    dos_fclose(fp);
}
