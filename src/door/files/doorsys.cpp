// doorsys.cpp - the BBS's drop file DOOR.SYS.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "door/files/files.h"
#include "door/state.h"

void READDOORSYS(DOSFILE* fp) {
    char line[INFOLEN];
    long port = -1;  // -1: the file has no first line
    long seconds = -1, minutes = -1;
    char fullname[sizeof username] = "";
    char alias[sizeof username] = "";

    // The long form has 52 lines; the short one ends after line 31.
    for (int n = 1; n <= 52; n++) {
        if (READLINE(line, fp) == NULL) break;
        char* end = NULL;
        long v = std::strtol(line, &end, 10);
        int isnumber = end != line;
        switch (n) {
            case 1:
                // "COM1:" (WWIV writes "COM1"); "COM0:", "LOCAL" or nothing
                // is a local run.
                port = 0;
                if (strncasecmp(line, "COM", 3) == 0) {
                    long p = std::strtol(line + 3, &end, 10);
                    if (end != line + 3 && p >= 1 && p <= 255) port = p;
                }
                break;
            case 2:
                if (isnumber) baud = NUMBER16(line, 1);
                break;
            case 4:
                if (isnumber && v >= 1 && v <= 32767) nodenumber = (int16_t)v;
                break;
            case 10:
                COPYCUT(fullname, line, sizeof fullname);
                break;
            case 18:
                // Negative: the caller has no time left.
                if (isnumber) seconds = v < 0 ? 0 : v;
                break;
            case 19:
                if (isnumber) minutes = v < 0 ? 0 : v;
                break;
            case 20:
                // GR is ANSI graphics, and a RIP caller has ANSI too; NG and
                // 7E are plain text.
                graphics = strncasecmp(line, "GR", 2) == 0 || strncasecmp(line, "RIP", 3) == 0;
                break;
            case 26:
                // The user's record number: a caller keeps it when renamed.
                usernumber = USERNUMBER(line);
                break;
            case 35:
                // The file names no BBS; the welcome names the sysop's.
                COPYCUT(system_name, line, sizeof system_name);
                break;
            case 36:
                COPYCUT(alias, line, sizeof alias);
                break;
            default:
                break;
        }
    }

    CALLERNAME(fullname, alias);

    if (minutes >= 0)
        timelimit = minutes > 65535 ? 65535 : (uint16_t)minutes;
    else if (seconds >= 0)
        timelimit = seconds / 60 > 65535 ? 65535 : (uint16_t)(seconds / 60);

    if (port == 0) {
        baud = 0;
    } else if (port > 0) {
        commport = (unsigned char)(port - 1);
        if (baud == 0) baud = NOSPEED;
    }
}
