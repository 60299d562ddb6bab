// dos.h - the DOS services of int 21h, and the console output they share
// (dos.cpp).
#pragma once

#include <cstddef>

#include "platform/devices/regs.h"

namespace pc {

// The services of int 21h; returns AX.
int int21(REGS& r);

// Writes to standard output (the local console) from inside the PC, where
// ending the program is not allowed: each line feed becomes CR LF.
void stdout_write(const char* s, size_t n);

}  // namespace pc
