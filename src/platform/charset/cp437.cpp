// cp437.cpp - code page 437 to Unicode, as the IBM PC draws it.
#include "platform/charset/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/charset/utf8_rules.h"

namespace pc::charset {

namespace {

// Glyphs of 0x00-0x1F (the PC draws its control codes as pictures) ...
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};

// ... and of 0x80-0xFF.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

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

constexpr char32_t glyph(int byte) {
    if (byte < 0x20) return kLow[byte];
    if (byte == 0x7F) return 0x2302;  // the house
    if (byte < 0x80) return static_cast<char32_t>(byte);
    return kHigh[byte - 0x80];
}

// One glyph in UTF-8; every glyph of the page lies in the Basic Multilingual
// Plane, so three bytes are enough.
struct Utf8 {
    std::array<char, 3> bytes{};
    uint8_t size = 0;
};

constexpr Utf8 encode(char32_t cp) {
    Utf8 u;
    if (cp < 0x80) {
        u.bytes[0] = static_cast<char>(cp);
        u.size = 1;
    } else if (cp < 0x800) {
        u.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        u.size = 2;
    } else {
        u.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        u.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        u.size = 3;
    }
    return u;
}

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
