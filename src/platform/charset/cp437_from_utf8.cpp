// cp437_from_utf8.cpp - UTF-8 text to CP437, with look-alikes.
#include "platform/charset/cp437_from_utf8.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8_rules.h"

namespace pc::charset {

namespace {

// The base letters of U+00C0-U+017F, for the accented letters CP437 lacks
// (those it has are found first). Multi-letter ones are in kSpecial.
constexpr char kLatin[] =
    "AAAAAAACEEEEIIII"   // C0
    "DNOOOOOxOUUUUYTs"   // D0
    "aaaaaaaceeeeiiii"   // E0
    "dnooooo/ouuuuyty"   // F0
    "AaAaAaCcCcCcCcDd"   // 100
    "DdEeEeEeEeEeGgGg"   // 110
    "GgGgHhHhIiIiIiIi"   // 120
    "IiIiJjKkkLlLlLlL"   // 130
    "lLlNnNnNnnNnOoOo"   // 140
    "OoOoRrRrRrSsSsSs"   // 150
    "SsTtTtTtUuUuUuUu"   // 160
    "UuUuWwYyYZzZzZzs";  // 170
static_assert(sizeof kLatin == 0x180 - 0xC0 + 1);

// The bytes are held in the entry, not pointed to, so that the table is
// plain read-only data, shared by every door, with nothing to relocate.
struct LookAlike {
    char32_t cp;
    char bytes[kMaxLookAlike + 1];  // CP437 bytes, zero-ended; "" shows nothing
};

// Look-alikes beyond the base letters, by code point.
constexpr LookAlike kSpecial[] = {
    {0x00A4, "o"},    {0x00A6, "|"},    {0x00A8, "\""},   {0x00A9, "(c)"},  {0x00AD, ""},
    {0x00AE, "(R)"},  {0x00AF, "-"},    {0x00B3, "3"},    {0x00B4, "'"},    {0x00B8, ","},
    {0x00B9, "1"},    {0x00BE, "3/4"},  {0x00D8, "O"},    {0x00F8, "\xED"}, {0x0132, "IJ"},
    {0x0133, "ij"},   {0x0152, "OE"},   {0x0153, "oe"},   {0x02BC, "'"},    {0x02C6, "^"},
    {0x02DC, "~"},    {0x03B2, "\xE1"}, {0x03BC, "\xE6"}, {0x03D5, "\xED"}, {0x2010, "-"},
    {0x2011, "-"},    {0x2012, "-"},    {0x2013, "-"},    {0x2014, "-"},    {0x2015, "-"},
    {0x2016, "\xBA"}, {0x2018, "'"},    {0x2019, "'"},    {0x201A, ","},    {0x201B, "'"},
    {0x201C, "\""},   {0x201D, "\""},   {0x201E, "\""},   {0x201F, "\""},   {0x2020, "+"},
    {0x2021, "+"},    {0x2022, "\xF9"}, {0x2024, "."},    {0x2025, ".."},   {0x2026, "..."},
    {0x2027, "\xFA"}, {0x2028, " "},    {0x2029, " "},    {0x2032, "'"},    {0x2033, "\""},
    {0x2039, "<"},    {0x203A, ">"},    {0x2044, "/"},    {0x20AC, "EUR"},  {0x2116, "No"},
    {0x2122, "TM"},   {0x2126, "\xEA"}, {0x2190, "<"},    {0x2192, ">"},    {0x2205, "\xED"},
    {0x2208, "\xEE"}, {0x2211, "\xE4"}, {0x2212, "-"},    {0x2260, "!="},   {0x2302, "^"},
    {0x2501, "\xC4"}, {0x2503, "\xB3"}, {0x2504, "\xC4"}, {0x2505, "\xC4"}, {0x2506, "\xB3"},
    {0x2507, "\xB3"}, {0x2508, "\xC4"}, {0x2509, "\xC4"}, {0x250A, "\xB3"}, {0x250B, "\xB3"},
    {0x250F, "\xDA"}, {0x2513, "\xBF"}, {0x2517, "\xC0"}, {0x251B, "\xD9"}, {0x2523, "\xC3"},
    {0x252B, "\xB4"}, {0x2533, "\xC2"}, {0x253B, "\xC1"}, {0x254B, "\xC5"}, {0x254C, "\xC4"},
    {0x254D, "\xC4"}, {0x254E, "\xB3"}, {0x254F, "\xB3"}, {0x256D, "\xDA"}, {0x256E, "\xBF"},
    {0x256F, "\xD9"}, {0x2570, "\xC0"}, {0x2581, "\xDC"}, {0x2582, "\xDC"}, {0x2583, "\xDC"},
    {0x2585, "\xDC"}, {0x2586, "\xDC"}, {0x2587, "\xDC"}, {0x2589, "\xDD"}, {0x258A, "\xDD"},
    {0x258B, "\xDD"}, {0x25CB, "o"},    {0x25CF, "o"},    {0x25D8, "\xFE"}, {0x25D9, "\xFE"},
    {0x2605, "*"},    {0x2606, "*"},    {0x2640, "o"},    {0x2642, "o"},    {0x266A, "\x0E"},
    {0x2713, "\xFB"}, {0x2714, "\xFB"}, {0x2717, "x"},    {0x2718, "x"},    {0x3000, " "},
};

constexpr bool sorted_by_code_point() {
    for (size_t i = 1; i < std::size(kSpecial); ++i)
        if (kSpecial[i - 1].cp >= kSpecial[i].cp) return false;
    return true;
}
static_assert(sorted_by_code_point(), "kSpecial is searched by halves");

// Bytes whose glyph the door or the caller's terminal would take for a
// control (or, Ctrl-Z, for the end of the text): their characters get a
// look-alike instead.
constexpr bool acted_on(int byte) {
    return byte == 0x00 || (byte >= 0x07 && byte <= 0x0D) || byte == 0x1A || byte == 0x1B ||
           byte == 0x7F;
}

// Characters that show nothing of their own.
constexpr bool invisible(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) ||  // combining accents
           (cp >= 0x200B && cp <= 0x200F) ||  // zero-width spaces and marks
           cp == 0x2060 || cp == 0xFEFF ||    // word joiner, byte-order mark
           (cp >= 0xFE00 && cp <= 0xFE0F);    // variation selectors
}

size_t put(const char* bytes, uint8_t out[kMaxLookAlike]) {
    size_t n = std::strlen(bytes);
    std::memcpy(out, bytes, n);
    return n;
}

}  // namespace

void Utf8Sniffer::feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && !broken; ++i) {
        uint8_t byte = bytes[i];
        if (need > 0) {
            if (!utf8_continues(lead, next, byte)) {
                broken = true;
                break;
            }
            ++next;
            --need;
            continue;
        }
        size_t length = utf8_length(byte);
        if (length == 0) {
            broken = true;
        } else if (length > 1) {
            wide = true;
            lead = byte;
            need = static_cast<uint8_t>(length - 1);
            next = 1;
        }
    }
}

size_t cp437_look_alike(char32_t cp, uint8_t out[kMaxLookAlike]) {
    if (invisible(cp)) return 0;
    int byte = cp437_from_unicode(cp);
    if (byte >= 0 && (!acted_on(byte) || cp < 0x80)) {
        out[0] = static_cast<uint8_t>(byte);
        return 1;
    }
    const LookAlike* end = std::end(kSpecial);
    const LookAlike* it = std::lower_bound(std::begin(kSpecial), end, cp,
                                           [](const LookAlike& a, char32_t c) { return a.cp < c; });
    if (it != end && it->cp == cp) return put(it->bytes, out);
    if (cp >= 0xC0 && cp < 0x180) {
        out[0] = static_cast<uint8_t>(kLatin[cp - 0xC0]);
        return 1;
    }
    if ((cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F) {
        out[0] = ' ';
        return 1;
    }
    out[0] = '?';
    return 1;
}

size_t Cp437FromUtf8::feed(uint8_t byte, uint8_t out[kMaxLookAlike]) {
    size_t n = 0;
    if (need > 0) {
        if (utf8_continues(lead, next, byte)) {
            code = code << 6 | (byte & 0x3F);
            ++next;
            if (--need == 0) return cp437_look_alike(code, out);
            return 0;
        }
        // Cut short: one '?' for it, and the byte is taken afresh.
        need = 0;
        out[n++] = '?';
    }
    size_t length = utf8_length(byte);
    if (length == 1) {
        out[n++] = byte;
    } else if (length == 0) {
        if (n == 0) out[n++] = '?';
    } else {
        lead = byte;
        need = static_cast<uint8_t>(length - 1);
        next = 1;
        code = utf8_lead_bits(byte, length);
    }
    return n;
}

size_t Cp437FromUtf8::finish(uint8_t out[kMaxLookAlike]) {
    if (need == 0) return 0;
    need = 0;
    out[0] = '?';
    return 1;
}

bool parse_news_charset(const char* setting, NewsCharset& out) {
    if (setting == nullptr || setting[0] == '\0' || strcasecmp(setting, "auto") == 0) {
        out = NewsCharset::automatic;
    } else if (strcasecmp(setting, "cp437") == 0) {
        out = NewsCharset::cp437;
    } else if (strcasecmp(setting, "utf8") == 0 || strcasecmp(setting, "utf-8") == 0) {
        out = NewsCharset::utf8;
    } else {
        return false;
    }
    return true;
}

}  // namespace pc::charset
