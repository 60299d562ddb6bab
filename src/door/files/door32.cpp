// door32.cpp - the BBS's drop file DOOR32.SYS.
#include <cstdlib>

#include "door/files/files.h"
#include "door/state.h"

// Comm types of the file's first line.
enum { COMM_LOCAL = 0, COMM_SERIAL = 1, COMM_TELNET = 2 };

void READDOOR32(DOSFILE* fp) {
    char line[INFOLEN];
    char realname[sizeof username] = "";
    char alias[sizeof username] = "";
    long commtype = COMM_LOCAL;
    long handle = -1;
    int speedread = 0;

    for (int n = 1; n <= 11; n++) {
        if (READLINE(line, fp) == NULL) break;
        char* end = NULL;
        long v = std::strtol(line, &end, 10);
        int isnumber = end != line;
        switch (n) {
            case 1:
                commtype = v;
                break;
            case 2:
                if (isnumber && v >= 0 && v <= 65535) handle = v;
                break;
            case 3:
                if (isnumber) {
                    baud = NUMBER16(line, 1);
                    speedread = 1;
                }
                break;
            case 4:
                // The BBS software's name: the file has no other BBS name.
                COPYCUT(system_name, line, sizeof system_name);
                break;
            case 5:
                // The user's record number: a caller keeps it when renamed.
                usernumber = USERNUMBER(line);
                break;
            case 6:
                COPYCUT(realname, line, sizeof realname);
                break;
            case 7:
                COPYCUT(alias, line, sizeof alias);
                break;
            case 9:
                if (isnumber) timelimit = NUMBER16(line, 1);
                break;
            case 10:
                if (isnumber) graphics = v >= 1 ? 1 : 0;
                break;
            case 11:
                if (isnumber && v >= 1 && v <= 32767) nodenumber = (int16_t)v;
                break;
            default:
                break;  // the security level: read past
        }
    }

    CALLERNAME(realname, alias);

    // The handle is a descriptor the door inherited. The BBSes that write
    // this file pass a stream they filter themselves, so the link is raw;
    // a sysop whose BBS hands over the caller's own telnet socket says so
    // in FOSSIL_COM1, which always wins. Whether the handle is a connection
    // is the start-up's to find out (SEATCALLER): -1 (ENiGMA's form) puts
    // the caller on standard input and output. A local comm type may still
    // name the caller's socket (WWIV's form).
    commport = 0;
    callerhandle = handle;
    if (commtype != COMM_SERIAL && commtype != COMM_TELNET) {
        baud = 0;
        return;
    }
    if (!speedread || baud == 0) baud = NOSPEED;
}
