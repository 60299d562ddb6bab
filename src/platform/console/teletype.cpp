// teletype.cpp - the BIOS teletype.
#include "platform/console/teletype.h"

namespace pc::console {

namespace {

// One row down in column `col`; below the bottom row the screen scrolls.
void line_feed(Screen& screen, int col) {
    if (screen.row() + 1 < kRows) {
        screen.move(screen.row() + 1, col);
        return;
    }
    screen.scroll_up(0, 0, kRows - 1, kCols - 1, 1, kDefaultAttr);
    screen.move(kRows - 1, col);
}

}  // namespace

void teletype_write(Screen& screen, uint8_t byte, uint8_t attr, bool wrap) {
    switch (byte) {
        case 0x08:
            if (screen.col() > 0) screen.move(screen.row(), screen.col() - 1);
            return;
        case 0x0D:
            screen.move(screen.row(), 0);
            return;
        case 0x0A:
            line_feed(screen, screen.col());
            return;
        default:
            break;
    }
    teletype_glyph(screen, byte, attr, wrap);
}

void teletype_new_line(Screen& screen) {
    line_feed(screen, 0);
}

}  // namespace pc::console
