// bios.h - the BIOS video services of int 10h (bios.cpp).
#pragma once

#include "platform/devices/regs.h"

namespace pc {

// The services of int 10h; returns AX.
int int10(REGS& r);

}  // namespace pc
