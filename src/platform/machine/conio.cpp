// conio.cpp - console text services: cells written straight onto the
// screen with their own colours, never through the ANSI driver or standard
// output. Positions are 1-based.
#include <cstdarg>
#include <cstdio>

#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

namespace {

pc::console::Screen& screen() {
    return pc::machine().console->screen();
}

// Writes one character at the cursor the way the BIOS text output does:
// line feed moves down, carriage return to column 1, backspace left; past
// column 80 the cursor wraps and below row 25 the screen scrolls.
void put(pc::console::Screen& s, unsigned char c) {
    using namespace pc::console;
    int row = s.row(), col = s.col();
    switch (c) {
        case '\a':
            return;
        case '\b':
            if (col > 0) col--;
            break;
        case '\r':
            col = 0;
            break;
        case '\n':
            row++;
            break;
        default:
            s.put(row, col, Cell{c, pc::machine().text_attr});
            if (++col >= kCols) {
                col = 0;
                row++;
            }
            break;
    }
    if (row >= kRows) {
        s.scroll_up(0, 0, kRows - 1, kCols - 1, 1, kDefaultAttr);
        row = kRows - 1;
    }
    s.move(row, col);
}

}  // namespace

void gotoxy(int x, int y) {
    // Out-of-screen positions are ignored, as the console does.
    if (x < 1 || x > pc::console::kCols || y < 1 || y > pc::console::kRows) return;
    screen().move(y - 1, x - 1);
}

int wherex(void) {
    return screen().col() + 1;
}
int wherey(void) {
    return screen().row() + 1;
}

void textcolor(int color) {
    // Bits 0-3 the colour, 128 blink.
    uint8_t& attr = pc::machine().text_attr;
    attr = static_cast<uint8_t>((attr & 0x70) | (color & 0x8F));
}

void textbackground(int color) {
    uint8_t& attr = pc::machine().text_attr;
    attr = static_cast<uint8_t>((attr & 0x8F) | ((color & 0x07) << 4));
}

int cprintf(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    pc::console::Screen& s = screen();
    for (int i = 0; i < n; i++) put(s, static_cast<unsigned char>(buf[i]));
    return n;
}
