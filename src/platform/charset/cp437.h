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

namespace pc::charset {

// What a terminal takes for the glyphs: UTF-8, or ASCII only (a terminal in
// a C or Latin-1 locale), where each glyph has a look-alike: box lines
// become - | = and +, shades and blocks . : % #, accented letters their
// base letter.
enum class Charset : uint8_t { utf8, ascii };

// The Unicode code point that shows the glyph of CP437 byte `byte`.
char32_t cp437_to_unicode(uint8_t byte);

// Appends the UTF-8 encoding of the glyph of `byte` to `out` (1 to 3 bytes).
void append_cp437_utf8(std::string& out, uint8_t byte);

// The UTF-8 encoding of the glyph of `byte` (1 to 3 bytes, in static
// storage).
std::string_view cp437_utf8(uint8_t byte);

// The ASCII look-alike of the glyph of `byte` (0x20-0x7E); printable ASCII
// is itself.
char cp437_ascii(uint8_t byte);

// The glyph of `byte` in `charset` (in static storage).
std::string_view cp437_glyph(uint8_t byte, Charset charset);

// The byte whose glyph is `cp`, or -1 when the page has no such glyph.
// U+0020 gives 0x20 (not 0x00, which shows the same blank).
int cp437_from_unicode(char32_t cp);

// UTF-8 text for a terminal that takes ASCII only: each character as the
// look-alike of its CP437 glyph, '?' where the PC has no such glyph or the
// bytes are no well-formed UTF-8.
std::string ascii_look_alikes(std::string_view text);

}  // namespace pc::charset
