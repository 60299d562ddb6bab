// fossil_art.cpp - a small door for the end-to-end tests of the serial link.
//
//   e2e_fossil_art FILE
//
// Runs on the real PC as the door does: clears both screens with ESC [2J
// and sends FILE byte by byte to the local console (DOS display output,
// through the ANSI driver) and to the caller on COM1 (FOSSIL transmit-no-wait, with a status
// request after each refusal). Then it reads what the caller types up to
// CR and answers, on both sides, with the bytes it read in hex
// ("got: 82 C9 41"), waits until everything has left and ends with code 0.
// Code 1: the caller hung up; code 3: the port did not answer.
#include <cstdio>

#include "platform/machine/boot.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

namespace {

constexpr int kPort = 0;  // COM1
constexpr unsigned char kCarrier = 0x80, kEmpty = 0x40, kTimeout = 0x80;

REGS fossil(unsigned char service, unsigned char arg = 0) {
    REGS r{};
    r.h.ah = service;
    r.h.al = arg;
    r.x.dx = kPort;
    int86(0x14, &r, &r);
    return r;
}

// One byte to the sysop's screen, then to the caller.
void both(unsigned char c) {
    REGS r{};
    r.h.ah = 0x02;
    r.h.dl = c;
    int86(0x21, &r, &r);
    while (fossil(0x0B, c).x.ax == 0)
        if (!(fossil(0x03).h.al & kCarrier)) dos_exit(1);
}

void both(const char* text) {
    while (*text) both(static_cast<unsigned char>(*text++));
}

}  // namespace

int main(int argc, char* argv[]) {
    pc::boot_real();
    if (argc != 2) {
        dos_puts("usage: e2e_fossil_art FILE\n");
        dos_exit(2);
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        dos_printf("cannot open %s\n", argv[1]);
        dos_exit(2);
    }
    if (fossil(0x04).x.ax != 0x1954) dos_exit(3);

    both("\x1b[2J");
    for (int c; (c = std::fgetc(f)) != EOF;) both(static_cast<unsigned char>(c));
    std::fclose(f);

    char line[8 + 3 * 32] = "got:";
    int used = 4;
    for (int n = 0; n < 32; ++n) {
        REGS r = fossil(0x02);
        if (r.h.ah & kTimeout) dos_exit(1);
        if (r.h.al == '\r') break;
        used += std::snprintf(line + used, sizeof line - used, " %02X", r.h.al);
    }
    both(line);
    both("\r\n");
    for (int i = 0; i < 500 && !(fossil(0x03).h.ah & kEmpty); ++i) {
    }
    dos_exit(0);
}
