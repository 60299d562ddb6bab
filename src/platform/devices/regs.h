// regs.h - the register block of a software-interrupt call, shared by the
// PC's interrupt entry and the drivers that serve interrupts.
#pragma once

#include <cstdint>

// Register block of a software-interrupt call. The word and byte views share
// storage the way the 8086 registers do: h.al is the low byte of x.ax.
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
