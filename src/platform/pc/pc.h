// pc.h - the PC the door runs on.
//
// This is the only header door code includes. It offers the machine at the
// level the door was written for: software interrupts through a register
// block, the console text services, DOS files, sleeping, the Ctrl-Break hook,
// the exit-handler registration and the program end. Everything here is
// served by the emulated PC in src/platform; the door cannot tell whether the
// parts behind it are the real terminal and serial lines or the simulated
// ones of the scenario tests.
//
// Conventions: nothing here throws. Functions that the door expects never to
// return are marked [[noreturn]]. Strings are zero-terminated CP437 bytes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/devices/regs.h"

// Issues software interrupt `intno` with the registers of `in` and leaves the
// registers the service returns in `out` (which may be `in`). Serves 10h
// (video), 14h (FOSSIL serial driver) and 21h (DOS). Returns out->x.ax.
// An unknown interrupt or service leaves the registers unchanged.
int int86(int intno, union REGS* in, union REGS* out);

// The block forms of the two services the door calls for every byte it
// prints, for runs of text (their buffers do not fit the register block).
//
// Display output (int 21h AH=02h) of text[0..count), byte by byte as that
// many calls would show them, stopping after a byte that leaves the cursor
// on another row: where the caller keeps the cursor off a row, it can look
// after each run as it would after each byte. Returns how many bytes it
// showed (at least one when count > 0).
size_t dos_display_run(const unsigned char* text, size_t count);
// FOSSIL write block (int 14h AH=19h): transmit-no-wait of bytes[0..count)
// on port `port`, as many as the driver takes at once (as many 0Bh calls
// would take up to the first refusal). Returns how many it took.
size_t fossil_write_block(int port, const unsigned char* bytes, size_t count);

// ---- The FOSSIL driver's ports ----

// How the drop file places the caller, for fossil_seat.
enum {
    SEAT_LOCAL = 0,   // a local run
    SEAT_REMOTE = 1,  // a remote run on `port`, on descriptor `handle` when the file names one
    SEAT_SOCKET = 2,  // a local comm type whose `handle` may still be the caller's socket
};

// Decides, once, where the caller is and so where the sysop's screen, keys
// and lines may go; called after the drop file is read, before the door
// writes anything. The sysop's FOSSIL_COM<port+1> always wins. Otherwise a
// remote run is served on `handle` when that is a connection (a socket or a
// terminal), else on standard input and output when they are one; no
// serial device is guessed. A SEAT_SOCKET run is remote when `handle` is an
// open socket the BBS handed over (on standard input and output when they
// are a terminal relaying it). A local run on a terminal that standard
// input and output share while standard error is a pipe or socket is on a
// BBS's terminal, and is served there as a remote one. Whatever is the
// caller's line never gets the sysop's transcript or lines, and standard
// input that is the caller's is never the sysop's keyboard. `node` names
// the run in the system log.
// Returns 1 for a remote run, 0 for a local one, -1 when the run cannot be
// served: the sysop has been told what was missing.
int fossil_seat(int how, int port, int handle, int node);

// ---- Console text services (1-based: column 1-80, row 1-25) ----

// Non-zero: console writes go into video memory; 0: through the BIOS. Both
// put cells on the same screen here; start-up selects the BIOS as the door
// always did.
extern int directvideo;

void gotoxy(int x, int y);       // moves the cursor to column x, row y
int wherex(void);                // current column, 1-80
int wherey(void);                // current row, 1-25
void textcolor(int color);       // 0-15, for the next console writes
void textbackground(int color);  // 0-7, for the next console writes
// Formats like printf and writes the result as cells at the cursor in the
// current colours, advancing the cursor. Neither the ANSI driver nor
// standard output sees it. Returns the number of characters written.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Standard output (DOS handle 1) ----

// Writes the string to standard output, which is the local console: the ANSI
// driver acts on escape sequences and each line feed becomes CR LF. Never
// reaches the caller. Returns the number of bytes written.
int dos_puts(const char* s);
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Reports for the sysop (standard error) ----

// Formats like printf and writes one line for the sysop, "gazetron: " and
// the text and a line end (a line end at the text's end is not doubled), to
// standard error. Never reaches the caller: where standard error is the
// caller's line, the line goes to the local console instead. While the
// full-screen console is drawn on the terminal standard error shows, the
// line is held and written once the display has ended. Controls in the text
// show as '?'; bytes above 7Fh are UTF-8 or else CP437. Returns the length
// of the line, or -1 when the format fails.
int dos_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- DOS files ----

// A DOS file handle. Names use DOS rules: a backslash separates directories
// and each part of the name is matched without regard to case when the exact
// name does not exist. Modes "rt" (text: CR dropped, Ctrl-Z ends the file),
// "rb", "r+b" and "wb". At most DOS_MAX_FILES are open at once. Only regular
// files open (a link to one is fine): a directory, device, FIFO or socket is
// a file that cannot be opened, and finding that out never waits.
struct DOSFILE;
enum { DOS_MAX_FILES = 8 };

DOSFILE* dos_fopen(const char* name, const char* mode);  // NULL on failure
int dos_fclose(DOSFILE* f);                              // 0, or -1
int dos_fcloseall(void);                                 // closes every open file; returns how many
// Reads a line of at most n-1 bytes, through its line feed if that comes
// first, and adds a terminating zero. NULL when nothing could be read.
char* dos_fgets(char* s, int n, DOSFILE* f);
int dos_fgetc(DOSFILE* f);  // the next byte, or -1 at the end
size_t dos_fread(void* buf, size_t size, size_t count, DOSFILE* f);
size_t dos_fwrite(const void* buf, size_t size, size_t count, DOSFILE* f);
long dos_ftell(DOSFILE* f);                          // position as the stream counts it
int dos_fseek(DOSFILE* f, long offset, int whence);  // 0, or -1
int dos_feof(DOSFILE* f);
int dos_ferror(DOSFILE* f);
// Hands what the stream still holds to the file and commits the file to the
// disk (DOS commit file, int 21h AH=68h), so the data survives a crash or a
// power cut from here on. Returns 0, or -1 when either step failed.
int dos_fflush(DOSFILE* f);

// Text written in UTF-8: makes text stream `f` (opened "rt", nothing read
// yet) give CP437 for such a file, as the sysop's GAZETRON_NEWS_CHARSET
// asks: "cp437" reads every byte as it is, "utf8" converts, and "auto" (the
// default) converts when the text up to its end (its Ctrl-Z) is
// well-formed UTF-8 with at least one character beyond ASCII. Converted,
// each character the PC has comes as its byte and every other one as a
// look-alike of one to three bytes, never as junk. Returns DOS_UTF8 when
// the stream converts, DOS_CP437 when it reads the bytes as they are.
enum { DOS_CP437 = 0, DOS_UTF8 = 1 };
int dos_fnewstext(DOSFILE* f);

// The longest file name the host takes, its terminating zero included: a
// BBS's node directory is wherever the sysop put it, however deep.
enum { MAXPATH = PATH_MAX };

// ---- Finding files (int 21h AH=43h, 4Eh and 4Fh) ----

// Attribute bits of a directory entry.
enum { FA_RDONLY = 0x01, FA_DIREC = 0x10, FA_ARCH = 0x20 };

// One directory entry found, and where the search stands. The door reads
// the ff_ fields; the rest belongs to the search.
struct ffblk {
    unsigned char ff_attrib;  // FA_DIREC for a directory, else FA_ARCH (dos_getfileattr
                              // says FA_RDONLY; a search does not ask)
    long ff_fsize;            // size in bytes
    long long ff_mtime;       // last modified, in nanoseconds since 1970
    char ff_name[256];        // the entry's name as the directory has it
    char ff_dir[MAXPATH];     // the search: host directory, pattern, position
    char ff_pattern[256];
    int ff_want;
    long ff_next;
};

// The attributes of the file or directory `name` names (DOS name rules, no
// wildcards) in `attrib`: FA_DIREC for a directory. Returns 0, or -1 when
// there is no such entry or it cannot be looked at (errno says why).
int dos_getfileattr(const char* name, unsigned* attrib);

// Finds the first entry that `pattern` names: a DOS name whose last part may
// hold the wildcards * (any run of characters) and ? (any one character),
// matched without regard to case. Regular files always count; directories
// only when `attrib` has FA_DIREC. Returns 0 with `f` filled, or -1 when
// nothing matches (errno says why). findnext goes on with the next match;
// the order is the directory's own.
int findfirst(const char* pattern, struct ffblk* f, int attrib);
int findnext(struct ffblk* f);

// The reason the last DOS file call that failed gave, in the system's words
// ("No such file or directory"); "" while none has failed.
const char* dos_file_error(void);
// The host's full path for DOS name `name`, found as dos_fopen finds it
// (each part matched without regard to case), in `buf` of `size` bytes
// (MAXPATH holds any), cut to fit. For the sysop's reports. Returns buf.
char* dos_hostpath(const char* name, char* buf, size_t size);

// ---- Drives and directories ----
// One drive, C:, whose root is the host's root directory. Current drive and
// drive selection are int 21h AH=19h and AH=0Eh.

// The current directory of `drive` (0 = current, 3 = C:) without drive
// letter and leading backslash, in a buffer of at least 65 bytes (int 21h
// AH=47h). Returns 0, or -1 when the drive does not exist.
int dos_getcurdir(int drive, char* directory);
// Changes the current directory (int 21h AH=3Bh); DOS names. 0, or -1.
int dos_chdir(const char* directory);

// ---- Process ----

// Ctrl-Break hook (interrupt 23h). The handler is called whenever Ctrl-Break
// or Ctrl-C is raised; an answer of non-zero means carry on. One raised
// before a handler is set waits for it.
void ctrlbrk(int (*handler)(void));

// Registers the one exit handler that a program end runs.
void dos_atexit(void (*handler)(void));

// Ends the program with `code`. Runs the registered exit handler, then puts
// the sysop's terminal back. An end requested while the handler runs only
// replaces the code: the handler is unwound and called once more to finish
// the steps it has not done yet, so it keeps its own progress and never does
// a step twice. Before a handler is registered the program just ends.
//
// The unwinding is a longjmp back into the exit handler's call (and the
// fuzz targets longjmp out of the end of the program to start their next
// input), so it runs no destructor: no object with one may live in a frame
// between the exit handler and a call that can end the run (any call of
// this header from door code, and the PC's own frames down to dos_exit).
// Door code is C and keeps none; the PC's functions on that path
// (service_signals and what calls it) declare none. architecture.promises
// checks both where a reading of the code can tell.
[[noreturn]] void dos_exit(int code);

// Runs the command interpreter interactively on the sysop's terminal with
// an empty command line (the one COMSPEC names, else SHELL, else /bin/sh)
// and returns when the sysop leaves it: its exit status, or -1 when it
// could not be started. The display is suspended meanwhile and redrawn
// afterwards; the serial lines stay as they are. An interpreter ended by a
// signal gives 128 plus the signal's number. When the run is asked to end
// meanwhile (SIGTERM, SIGHUP), the interpreter is hung up and this returns,
// so that the next PC call ends the run.
int dos_shell(void);

// Whether the sysop's shell may start for the hot key just typed: always
// from the attached console (its peer is the door's own user or root); from
// the terminal keyboard only when GAZETRON_SHELL is "on" or the shell's
// absolute path, since on a BBS standard input may be a caller's terminal.
// Returns 1 or 0; at 0 the sysop has been told how to allow it.
int dos_shell_allowed(void);

// Sleeps about `seconds` whole seconds: that many changes of the clock's
// second, then on to the hundredth it started at. Output keeps flowing to
// the caller meanwhile; nothing of the door runs.
void dos_sleep(unsigned seconds);
