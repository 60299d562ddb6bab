// terminal.h - the serial link to the caller.
#pragma once

// Performs one FOSSIL service on `commport` and returns its 8-bit answer:
//   02h receive (the byte), 04h initialise (0; the run ends with code 3 when
//   the driver gives no signature), 05h de-initialise, 06h raise/lower DTR
//   (arg 1/0), 0Ah purge input, 0Bh transmit no wait (arg = byte; 1 taken,
//   0 refused). Function 8 is the drain: it returns once all output has left
//   the port, checking the carrier on every pass. In a local run every call
//   returns 0 and does nothing.
unsigned char FOSSIL(unsigned char function, unsigned char arg);

// Checks the carrier: returns the line status (bit 0: data waiting) while it
// is present, 0 in a local run, and ends the run with code 1 when it is gone
// at two checks a second apart.
unsigned char CARRCHK(void);

// ---- output engine ----

// Size of a formatted text's buffer: 317 characters and the terminating zero.
enum { PRINTBUF = 318 };

// Writes the text to the local console and, in a remote run, to the caller.
// "\x1b[2J" and a form feed clear both screens (CLS); BEL is dropped; CR
// becomes LF and every LF leaves as LF CR; a tab is four spaces. The local
// cursor is kept in rows 1-24. Ends with one tick of the call timer, so it
// can end the run (time limit), as can a lost carrier while a byte waits.
void PRINTM(const char* text);
// Formats like printf (at most PRINTBUF - 1 characters) and prints it.
void printfm(const char* format, ...) __attribute__((format(printf, 1, 2)));
// PRINTM in ANSI mode; in plain mode nothing at all happens.
void PRINTG(const char* text);
// Clears both screens (the mode's clear sequence to the caller, past PRINTM)
// and redraws the name field of the status bar.
void CLS(void);
// When the cursor has gone below row 24, scrolls rows 1-24 up one line and
// puts the cursor at the start of row 24. Row 25 is never touched.
void CHECKPOS(void);

// ---- input and hot keys ----

// Polls once and never waits: a key of the local keyboard first, else in a
// remote run a byte from the caller (after the carrier check), else 0. An
// extended local key goes to SPECIALKEY and is not returned. A local run
// ticks the call timer when no ordinary key came.
unsigned char INKEY(void);
// The sysop's hot key with scan code `a`: Alt+H hangs up (code 1), Alt+J the
// command interpreter, Alt+C the chat toggle, Up and Down a minute more or
// less. Every extended key then sets the idle mark `startt`. Returns 0.
unsigned char SPECIALKEY(unsigned char a);

// ---- chat ----

// The sysop's chat with the caller, until `chatting` is cleared by a second
// Alt+C.
void CHAT(void);
