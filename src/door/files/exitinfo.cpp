// exitinfo.cpp - the user flag in the BBS's exit-information file.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "door/files/files.h"
#include "door/state.h"

void SETUSERFLAG(void) {
    char filename[MAXPATH + 16];
    std::snprintf(filename, sizeof filename, "%sexitinfo.bbs", dropdir);

    // Read and written through one handle, in place: the BBS keeps more than
    // the record in this file, and its owner and permissions are the BBS's.
    char where[MAXPATH];
    dos_hostpath(filename, where, sizeof where);
    DOSFILE* fp = dos_fopen(filename, "r+b");
    if (fp == NULL) {
        dos_report("cannot open %s: %s", where, dos_file_error());
        dos_puts("Error opening exitinfo.bbs");
        dos_exit(0);
    }
    if (dos_fread(&user, sizeof user, 1, fp) != 1) {
        if (dos_ferror(fp))
            dos_report("cannot read %s: %s", where, dos_file_error());
        else
            dos_report("%s holds %ld bytes, less than a user record (%u): no flag was changed",
                       where, dos_ftell(fp), (unsigned)sizeof user);
        dos_fclose(fp);
        dos_puts("exitinfo.bbs is shorter than a user record; no flag was changed.\n");
        dos_exit(0);
    }

    int letter = std::toupper((unsigned char)flag[0]);
    long anum = flag[0] != '\0' ? std::strtol(flag + 1, NULL, 10) : 0;
    // Flags 1 to 8 are the bits of one byte; any other number names none.
    if (anum >= 1 && anum <= 8) {
        unsigned char with = (unsigned char)(0xFF & ~(1u << (anum - 1)));
        switch (letter) {
            case 'A':
                user.flaga &= with;
                break;
            case 'B':
                user.flagb &= with;
                break;
            case 'C':
                user.flagc &= with;
                break;
            case 'D':
                user.flagd &= with;
                break;
            default:
                break;
        }
    }

    // The record goes back even when no bit changed.
    // The first step that fails names the reason; the later ones still run,
    // so the handle is closed whatever happened.
    int ok = dos_fseek(fp, 0L, SEEK_SET) == 0 && dos_fwrite(&user, sizeof user, 1, fp) == 1;
    if (!ok) dos_report("cannot write %s: %s", where, dos_file_error());
    // The write may only be refused here, as the stream hands it on.
    if (dos_fflush(fp) != 0 && ok) {
        ok = 0;
        dos_report("cannot write %s: %s", where, dos_file_error());
    }
    if (dos_fclose(fp) != 0 && ok) {
        ok = 0;
        dos_report("cannot close %s: %s", where, dos_file_error());
    }
    if (!ok) dos_puts("Error writing exitinfo.bbs\n");
}
