// teletype.h - the BIOS teletype (int 10h AH=0Eh) on the screen model.
#pragma once

#include <cstdint>

#include "platform/console/screen.h"

namespace pc::console {

// Writes one byte at the cursor the way the BIOS teletype does:
//   BS (08h)  moves left, not past column 0, and erases nothing;
//   CR (0Dh)  goes to column 0;
//   LF (0Ah)  goes down one row, keeping the column;
//   any other byte (other control codes and 7Fh-FFh included) is drawn as
//   its CP437 glyph with `attr` and the cursor advances.
// Writing in the last column moves the cursor at once to column 0 of the
// next row. Going down from the bottom row scrolls the whole screen up one
// line; the new bottom line is blank, light grey on black.
// With `wrap` false (ANSI.SYS line wrap turned off) the cursor stays in the
// last column and later bytes overwrite it.
void teletype_write(Screen& screen, uint8_t byte, uint8_t attr, bool wrap = true);

// Column 0 of the next row, scrolling from the bottom row: what writing in
// the last column leads to.
void teletype_new_line(Screen& screen);

// teletype_write of a byte that is drawn (anything but BS, CR and LF), for
// the per-byte path of display output.
inline void teletype_glyph(Screen& screen, uint8_t byte, uint8_t attr, bool wrap) {
    if (!screen.put_and_advance(Cell{byte, attr}) && wrap) teletype_new_line(screen);
}

}  // namespace pc::console
