// CP437 glyph table: spot checks and a cross-check against the C library's
// own table of the code page.
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <cwchar>
#include <set>
#include <string>

#include "platform/charset/cp437.h"

namespace pc::charset {
namespace {

TEST(Cp437Test, SpotChecks) {
    struct Case {
        uint8_t byte;
        char32_t unicode;
        const char* utf8;
    };
    const Case cases[] = {
        {0x00, U' ', " "},           {0x01, U'\u263A', "\u263A"}, {0x03, U'\u2665', "\u2665"},
        {0x04, U'\u2666', "\u2666"}, {0x0F, U'\u263C', "\u263C"}, {0x10, U'\u25BA', "\u25BA"},
        {0x1B, U'\u2190', "\u2190"}, {0x1F, U'\u25BC', "\u25BC"}, {'A', U'A', "A"},
        {0x7F, U'\u2302', "\u2302"}, {0x80, U'\u00C7', "\u00C7"}, {0x9E, U'\u20A7', "\u20A7"},
        {0xB0, U'\u2591', "\u2591"}, {0xC9, U'\u2554', "\u2554"}, {0xDB, U'\u2588', "\u2588"},
        {0xE1, U'\u00DF', "\u00DF"}, {0xE6, U'\u00B5', "\u00B5"}, {0xFE, U'\u25A0', "\u25A0"},
        {0xFF, U'\u00A0', "\u00A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(charset::cp437_to_unicode(c.byte), c.unicode);
        std::string out;
        charset::append_cp437_utf8(out, c.byte);
        EXPECT_EQ(out, c.utf8);
    }
}

// glibc's IBM437 agrees on 20h-7Eh and 80h-FFh (it keeps 00h-1Fh and 7Fh as
// control codes, where the screen shows pictures).
TEST(Cp437Test, AgreesWithTheSystemCodePage) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 in iconv";
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        char in = static_cast<char>(b);
        char out[8] = {};
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
        std::string ours;
        charset::append_cp437_utf8(ours, static_cast<uint8_t>(b));
        EXPECT_EQ(ours, std::string(out, op)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(Cp437Test, EveryByteHasADistinctPrintableGlyph) {
    // 0x00 and 0x20 both show a blank; no other two bytes look the same.
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        char32_t u = charset::cp437_to_unicode(static_cast<uint8_t>(b));
        EXPECT_GE(u, U' ') << b;
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " repeats a glyph";
    }
    EXPECT_EQ(charset::cp437_to_unicode(0), U' ');
}

// Each glyph takes one column on a UTF-8 terminal, so the sysop's
// renderer draws them as they are without asking a locale at every start
// (a wide one would shift the rest of its row).
TEST(Cp437Test, EveryGlyphTakesOneColumn) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, nullptr);
    locale_t before = uselocale(utf8);
    for (int b = 0; b < 256; ++b) {
        auto w = static_cast<wchar_t>(charset::cp437_to_unicode(static_cast<uint8_t>(b)));
        EXPECT_EQ(wcwidth(w), 1) << "byte " << b;
    }
    uselocale(before);
    freelocale(utf8);
}

// The look-alikes for a terminal that takes ASCII only: every byte has a
// printable one, and the art keeps its shape.
TEST(Cp437Test, AsciiLookAlikes) {
    for (int b = 0; b < 256; ++b) {
        const char c = charset::cp437_ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
        if (b >= 0x20 && b < 0x7F) {
            EXPECT_EQ(c, b);
        }
        EXPECT_EQ(charset::cp437_glyph(static_cast<uint8_t>(b), charset::Charset::ascii),
                  std::string(1, c));
    }
    const std::pair<uint8_t, char> cases[] = {
        {0xC9, '+'}, {0xCD, '='}, {0xBA, '|'}, {0xC4, '-'}, {0xB3, '|'}, {0xC5, '+'},
        {0xB0, '.'}, {0xB1, ':'}, {0xB2, '%'}, {0xDB, '#'}, {0x80, 'C'}, {0x82, 'e'},
        {0x9A, 'U'}, {0xE1, 'B'}, {0x04, '*'}, {0x10, '>'}, {0xFA, '.'}, {0xFF, ' '},
    };
    for (auto [byte, want] : cases) EXPECT_EQ(charset::cp437_ascii(byte), want) << int(byte);
    EXPECT_EQ(charset::cp437_glyph(0xC9, charset::Charset::utf8), "\u2554");
}

}  // namespace
}  // namespace pc::charset
