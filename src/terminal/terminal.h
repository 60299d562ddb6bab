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
