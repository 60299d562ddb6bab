// cp437.cpp - code page 437 to Unicode, as the IBM PC draws it.
#include "platform/charset/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/charset/cp437_glyphs.h"
#include "platform/charset/utf8_rules.h"

namespace pc::charset {

namespace {

using glyphs::encode;
using glyphs::glyph;
using glyphs::Utf8;

// ASCII look-alikes of 0x00-0x1F, and of 0x80-0xFF row by row (16 a row).
constexpr char kLowAscii[] = " oo****o#o#oo***><|!PS=|^v><L-^v";
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"   // 80: accented letters
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--%%!<>"   // A0
    ".:%|++++++|+++++"   // B0: shades, box drawing
    "++++-++++++++=++"   // C0
    "+++++++++++#_||\""  // D0: blocks
    "aBGpSsutFOOd8oen"   // E0: Greek, maths
    "=+><||/~o..vn2# ";  // F0
static_assert(sizeof kLowAscii == 33 && sizeof kHighAscii == 129);

constexpr char ascii_glyph(int byte) {
    if (byte < 0x20) return kLowAscii[byte];
    if (byte == 0x7F) return '^';  // the house
    if (byte < 0x80) return static_cast<char>(byte);
    return kHighAscii[byte - 0x80];
}

constexpr auto kAscii = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = ascii_glyph(b);
    return t;
}();

// Both tables are built once, at compile time.
constexpr auto kUnicode = [] {
    std::array<char32_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = glyph(b);
    return t;
}();

constexpr auto kUtf8 = [] {
    std::array<Utf8, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = encode(glyph(b));
    return t;
}();

// Every glyph outside ASCII with its byte, sorted by code point for the
// look-up the other way.
constexpr auto kReverse = [] {
    std::array<std::pair<char32_t, uint8_t>, 256> t{};
    size_t n = 0;
    for (int b = 0; b < 256; ++b)
        if (glyph(b) >= 0x80) t[n++] = {glyph(b), static_cast<uint8_t>(b)};
    std::sort(t.begin(), t.begin() + n);
    return std::pair{t, n};
}();

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) {
    return kUnicode[byte];
}

void append_cp437_utf8(std::string& out, uint8_t byte) {
    const Utf8& u = kUtf8[byte];
    out.append(u.bytes.data(), u.size);
}

std::string_view cp437_utf8(uint8_t byte) {
    const Utf8& u = kUtf8[byte];
    return {u.bytes.data(), u.size};
}

char cp437_ascii(uint8_t byte) {
    return kAscii[byte];
}

std::string_view cp437_glyph(uint8_t byte, Charset charset) {
    if (charset == Charset::ascii) return {&kAscii[byte], 1};
    return cp437_utf8(byte);
}

// ASCII is itself; everything else is a binary search of the glyphs.
int cp437_from_unicode(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    const auto& [table, count] = kReverse;
    auto end = table.begin() + count;
    auto it = std::lower_bound(table.begin(), end, std::pair<char32_t, uint8_t>{cp, 0});
    return it != end && it->first == cp ? it->second : -1;
}

std::string ascii_look_alikes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const size_t n = utf8_length(lead);
        size_t have = 1;
        while (n > 1 && have < n && i + have < text.size() &&
               utf8_continues(lead, have, static_cast<uint8_t>(text[i + have])))
            ++have;
        if (n < 2 || have < n) {
            out.push_back('?');
            i += have;
            continue;
        }
        char32_t cp = utf8_lead_bits(lead, n);
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        const int byte = cp437_from_unicode(cp);
        out.push_back(byte >= 0 ? cp437_ascii(static_cast<uint8_t>(byte)) : '?');
        i += n;
    }
    return out;
}

}  // namespace pc::charset
