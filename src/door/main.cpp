// main.cpp - start-up and shutdown of a door run.
#include <cstring>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"
#include "readstate/readstate.h"

// Bit 5 of a character device's information word: raw mode.
static const unsigned RAWBIT = 0x20;
// Bits of the same word: a character device, and the console's input.
static const unsigned ISDEVICE = 0x80;
static const unsigned CONSOLEIN = 0x01;

// Gets the device information of standard output, puts the raw bit in or out
// and sets it again. Results and errors are not looked at: redirected to a
// file, standard output simply stays as it is.
static void setrawmode(int raw) {
    rg.x.ax = 0x4400;
    rg.x.bx = 1;
    int86(0x21, &rg, &rg);
    rg.h.dh = 0;
    if (raw)
        rg.h.dl |= RAWBIT;
    else
        rg.h.dl &= (unsigned char)~RAWBIT;
    rg.x.ax = 0x4401;
    rg.x.bx = 1;
    int86(0x21, &rg, &rg);
}

// Whether anyone can type on this PC: standard input is the console device.
static int havekeyboard(void) {
    rg.x.ax = 0x4400;
    rg.x.bx = 0;
    int86(0x21, &rg, &rg);
    return !rg.x.cflag && (rg.h.dl & CONSOLEIN) && (rg.h.dl & ISDEVICE);
}

void PRINTHELP(void) {
    dos_puts("Usage is:\n");
    dos_puts("\ngazetron c:\\<path to dorinfo1.def>\\");
    dos_puts("\n\nMake sure to have trailing backslash!\n");
}

int break_handler(void) {
    return 1;
}

void deinitialize(void) {
    // `done` counts the steps already taken. A carrier lost during the drain
    // ends the program from inside this handler; the platform then calls it
    // again to finish, and it carries on after the step that was under way.

    // The run is ending already: the ticks of the handler's own output must
    // not warn or log off, which would end it again with another code.
    byebye = 1;

    if (done < 1) {
        done = 1;
        FOSSIL(8, 0);
    }
    if (done < 2) {
        done = 2;
        FOSSIL(5, 0);
    }
    if (done < 3) {
        done = 3;
        dos_fcloseall();
    }
    if (done < 4) {
        done = 4;
        setrawmode(0);
    }
    if (done < 5) {
        // After the driver's release; the driver keeps the connection, so
        // the caller still gets this line end.
        done = 5;
        PRINTM("\n");
    }
    if (done < 6) {
        done = 6;
        dos_puts("\x1b[0;2;37m\n");
    }
}

// Where the caller is, decided once before the door writes anything: the
// line the drop file gives, or standard input and output when they are the
// caller's connection. A remote run with no connection at all cannot be
// served: the sysop has been told what was missing, and it ends (code 3).
static void SEATCALLER(void) {
    int how = baud != 0 ? SEAT_REMOTE : callerhandle >= 0 ? SEAT_SOCKET : SEAT_LOCAL;
    int seated = fossil_seat(how, commport, callerhandle, nodenumber);
    if (seated < 0) dos_exit(3);
    // A local comm type whose handle is the caller's socket, or a local run
    // on a terminal that is the caller's.
    if (seated > 0 && baud == 0) baud = NOSPEED;
}

int door_main(int argc, char* argv[]) {
    if (argc < 2) {
        PRINTHELP();
        dos_exit(0);
    }
    // A name longer than the host takes would be cut and then name some
    // other place, so it is refused before anything is touched.
    if (std::strlen(argv[1]) > sizeof(path) - 1) {
        dos_printf("The drop-file directory may be at most %u characters long.\n",
                   (unsigned)(sizeof(path) - 1));
        dos_exit(0);
    }
    std::strcpy(path, argv[1]);

    // The drop file first: where the caller is must be known before the
    // door says anything, a missing configuration included.
    READINFO();
    SEATCALLER();
    GETOPTIONS();
    // The board's name as the sysop gives it wins over the drop file's,
    // which may be the BBS software's or the sysop's own.
    if (const char* board = readstate_board()) COPYCUT(system_name, board, sizeof system_name);
    // A local run is answered at the local keyboard; with none (standard
    // input not the console, no console socket) a menu could only wait out
    // the idle time, so the run ends as an idle call does, at once.
    if (baud == 0 && numoptions > 0 && !havekeyboard()) {
        if (dropfile[0] == '\0')
            dos_report(
                "no drop file and no keyboard: nobody could answer this local run; it ends "
                "(code 2)");
        else
            dos_report(
                "%s makes this a local run and there is no keyboard to answer it; it ends "
                "(code 2)",
                dropfile);
        dos_exit(2);
    }

    directvideo = 0;

    READCLOCK(&starter);

    ctrlbrk(break_handler);
    setrawmode(1);
    dos_atexit(deinitialize);

    FOSSIL(4, 0);

    PRINTG("\x1b[0;1;37m");

    MAINLOOP();
    dos_exit(0);
}
