// preview.cpp - the sysop's preview: the menu or one item as a caller gets
// it, with nothing recorded anywhere.
#include <cstdio>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"

void PREVIEW(int item, int ansi, const char* name, const char* bbs, int pauses) {
    // A missing configuration is a fault here, not the end of a call.
    DOSFILE* cfg = dos_fopen("gazetron.cfg", "rt");
    if (cfg == NULL) {
        char where[MAXPATH];
        dos_report("cannot open %s: %s", dos_hostpath("gazetron.cfg", where, sizeof where),
                   dos_file_error());
        dos_exit(1);
    }
    dos_fclose(cfg);
    GETOPTIONS();
    if (item > numoptions) {
        if (numoptions <= 0)
            dos_report("gazetron.cfg lists no items: there is no item %d", item);
        else
            dos_report("gazetron.cfg lists items 1 to %d: there is no item %d", numoptions, item);
        dos_exit(2);
    }
    // A remote call on COM1 that the time limit will not end while the sysop
    // reads.
    previewing = 1;
    graphics = (unsigned char)(ansi ? 1 : 0);
    baud = NOSPEED;
    commport = 0;
    timelimit = 0xFFFF;
    COPYCUT(username, name, sizeof username);
    COPYCUT(system_name, bbs, sizeof system_name);

    READCLOCK(&starter);
    ctrlbrk(break_handler);
    dos_atexit(deinitialize);
    FOSSIL(4, 0);
    PRINTG("\x1b[0;1;37m");
    if (item == 0) {
        SHOWMENU();
    } else {
        char filename[20];
        std::snprintf(filename, sizeof filename, "nwsfile%c%s", '0' + item, ansi ? ".ANS" : ".ASC");
        READTEXT(filename, pauses ? tmslp[item - 1] : 0);
    }
    dos_exit(0);
}
