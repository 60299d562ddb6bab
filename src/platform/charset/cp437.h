// cp437.h - the glyphs of the PC's character set (code page 437) in Unicode.
//
// Every one of the 256 bytes has a glyph, as on the PC's screen: the control
// range 0x01-0x1F shows smileys, card suits, arrows and the like, 0x7F is the
// house, 0x80-0xFF are the accented letters, box drawing, Greek and maths
// signs. 0x00 shows as a blank and maps to U+0020.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::console {

// The Unicode code point that shows the glyph of CP437 byte `byte`.
char32_t cp437_to_unicode(uint8_t byte);

// Appends the UTF-8 encoding of the glyph of `byte` to `out` (1 to 3 bytes).
void append_cp437_utf8(std::string& out, uint8_t byte);

// The UTF-8 encoding of the glyph of `byte` (1 to 3 bytes, in static
// storage).
std::string_view cp437_utf8(uint8_t byte);

// The byte whose glyph is `cp`, or -1 when the page has no such glyph.
// U+0020 gives 0x20 (not 0x00, which shows the same blank).
int cp437_from_unicode(char32_t cp);

}  // namespace pc::console
