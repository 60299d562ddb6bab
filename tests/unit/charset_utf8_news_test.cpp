// News written in UTF-8: the conversion to CP437 and its look-alikes, the
// way back for a caller whose terminal speaks UTF-8, and the rule that
// tells such a text from CP437 art.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/charset/cp437_from_utf8.h"
#include "platform/serial/utf8_link.h"

namespace pc::charset {
namespace {

std::string convert(const std::string& text) {
    charset::Cp437FromUtf8 c;
    uint8_t out[charset::kMaxLookAlike];
    std::string r;
    for (unsigned char b : text) {
        size_t n = c.feed(b, out);
        r.append(reinterpret_cast<char*>(out), n);
    }
    size_t n = c.finish(out);
    r.append(reinterpret_cast<char*>(out), n);
    return r;
}

bool sniff(const std::string& text) {
    charset::Utf8Sniffer s;
    s.feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return s.is_utf8();
}

// The bytes a caller's terminal would act on, and Ctrl-Z, which ends a text.
bool acted_on(int b) {
    return b == 0x00 || (b >= 0x07 && b <= 0x0D) || b == 0x1A || b == 0x1B || b == 0x7F;
}

// What a caller with ,utf8 gets for CP437 bytes.
std::string to_utf8_caller(const std::string& cp437) {
    serial::utf8::Encoder e;
    std::vector<uint8_t> out;
    e.encode(std::span(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size()), out);
    return std::string(out.begin(), out.end());
}

// Every glyph of the page comes back as its own byte, and goes to a UTF-8
// caller as the character the writer typed; the glyphs of the bytes a
// terminal acts on come as a look-alike that is no such byte.
TEST(NewsUtf8, EveryGlyphOfThePageThereAndBack) {
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string glyph(charset::cp437_utf8(static_cast<uint8_t>(b)));
        std::string got = convert(glyph);
        if (acted_on(b) && b >= 0x20) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_FALSE(acted_on(static_cast<uint8_t>(got[0])));
        } else if (acted_on(b)) {
            // The controls' own pictures, typed as characters.
            ASSERT_FALSE(got.empty());
            for (unsigned char c : got) EXPECT_FALSE(acted_on(c)) << int(c);
        } else {
            EXPECT_EQ(got, std::string(1, static_cast<char>(b)));
            EXPECT_EQ(to_utf8_caller(got), glyph);
        }
    }
}

TEST(NewsUtf8, LookAlikesForWhatThePageLacks) {
    struct Case {
        const char* utf8;
        const char* cp437;
    };
    const Case cases[] = {
        {"Caf\u00e9 opening hours \u2014 changed", "Caf\x82 opening hours - changed"},
        {"\u201cquoted\u201d \u2018too\u2019", "\"quoted\" 'too'"},
        {"and so on\u2026", "and so on..."},
        {"\u00c0 \u00c3 \u00d5 \u00f5 \u0141\u00f3d\u017a",
         "A A O o L\xa2"
         "dz"},
        {"\u0152uvre \u00a9 2027 \u2122", "OEuvre (c) 2027 TM"},
        {"5 \u20ac, 3\u20134", "5 EUR, 3-4"},
        {"\ufeffbom", "bom"},                              // a byte-order mark shows nothing
        {"e\u0301", "e"},                                  // a combining accent neither
        {"\u2192 \u2190 \u2022 \u266a", "> < \xf9 \x0e"},  // not Ctrl-Z, ESC, BEL, CR
        {"\u256d\u2500\u256e", "\xda\xc4\xbf"},            // rounded corners
        {"\xf0\x9f\x98\x80!", "?!"},                       // an emoji
        {"\u6f22", "?"},                                   // Chinese
        {"\u00b5 \u03b2 \u00df \u2248", "\xe6 \xe1 \xe1 \xf7"},
        // Ill-formed bytes in a text read as UTF-8 all the same.
        {"a\xc3(b\x80"
         "c\xe2\x82",
         "a?(b?c?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(convert(c.utf8), c.cp437);
    }
}

TEST(NewsUtf8, TheSettingNamesACharset) {
    charset::NewsCharset cs = charset::NewsCharset::cp437;
    EXPECT_TRUE(charset::parse_news_charset(nullptr, cs));
    EXPECT_EQ(cs, charset::NewsCharset::automatic);
    EXPECT_TRUE(charset::parse_news_charset("UTF-8", cs));
    EXPECT_EQ(cs, charset::NewsCharset::utf8);
    EXPECT_TRUE(charset::parse_news_charset("cp437", cs));
    EXPECT_EQ(cs, charset::NewsCharset::cp437);
    EXPECT_FALSE(charset::parse_news_charset("latin1", cs));
    EXPECT_EQ(cs, charset::NewsCharset::cp437);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Art as sysops draw it: colour codes, box lines, shades and blocks, and
// text with the page's accented letters, in runs of one glyph and mixed.
std::string generated_art(std::mt19937& rng) {
    static const std::string boxes =
        "\xb3\xb4\xba\xbb\xbc\xbf\xc0\xc1\xc2\xc3\xc4\xc5\xc8\xc9\xca\xcb\xcc\xcd\xce\xd9\xda";
    static const std::string fill = "\xb0\xb1\xb2\xdb\xdc\xdd\xde\xdf\xfe\xf9\xfa";
    static const std::string letters =
        "\x80\x81\x82\x83\x84\x85\x87\x8a\x94\x99\x9a\xa0\xa2\xa3\xa4\xe1";
    auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
    std::string art;
    int rows = 5 + static_cast<int>(rng() % 40);
    for (int r = 0; r < rows; ++r) {
        int cols = 0;
        while (cols < 79) {
            switch (rng() % 6) {
                case 0:
                    art += "\x1b[" + std::to_string(rng() % 2) + ";" +
                           std::to_string(30 + rng() % 8) + "m";
                    break;
                case 1: {  // a run of one box line or shade
                    char c = pick(rng() % 2 ? boxes : fill);
                    int n = 1 + static_cast<int>(rng() % 12);
                    art.append(static_cast<size_t>(n), c);
                    cols += n;
                    break;
                }
                case 2:
                    art += pick(boxes);
                    cols++;
                    break;
                case 3:
                    art += pick(fill);
                    cols++;
                    break;
                case 4: {  // a word, now and then with an accented letter
                    int n = 2 + static_cast<int>(rng() % 8);
                    for (int i = 0; i < n; ++i)
                        art += rng() % 7 ? char('a' + rng() % 26) : pick(letters);
                    art += ' ';
                    cols += n + 1;
                    break;
                }
                default:
                    art.append(static_cast<size_t>(1 + rng() % 5), ' ');
                    cols += 3;
            }
        }
        art += "\r\n";
    }
    return art;
}

// CP437 art is not taken for UTF-8: the example node's art and text, the
// pictures of the guide and a few hundred generated pieces; texts written
// in UTF-8 are. The figures are printed for the record.
TEST(NewsUtf8, DetectionOverArtAndTexts) {
    int files = 0, high = 0, taken = 0;
    for (const char* dir : {GAZETRON_SOURCE "/examples", GAZETRON_SOURCE "/docs/pictures"}) {
        DIR* d = opendir(dir);
        ASSERT_NE(d, nullptr) << dir;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.find("nwsfile") != 0 && name.find(".ans") == std::string::npos) continue;
            std::string text = slurp(std::string(dir) + "/" + name);
            files++;
            bool has_high = false;
            for (unsigned char c : text) has_high |= c >= 0x80;
            high += has_high;
            bool utf8 = sniff(text);
            taken += utf8;
            EXPECT_FALSE(utf8) << name;
        }
        closedir(d);
    }
    EXPECT_GT(files, 6);

    std::mt19937 rng(27);
    const int generated = 500;
    int gen_taken = 0;
    for (int i = 0; i < generated; ++i) gen_taken += sniff(generated_art(rng));
    // A single box line or accented letter in plain ASCII text can by chance
    // be two bytes of UTF-8 ("\xc9\xbb": a corner and a corner): that is the
    // rare case GAZETRON_NEWS_CHARSET=cp437 is for. Whole art never is.
    EXPECT_EQ(gen_taken, 0);

    int pairs = 0, pairs_taken = 0;
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0x80; b < 0x100; ++b) {
            pairs++;
            pairs_taken += sniff(std::string("text ") + char(a) + char(b) + " more\r\n");
        }

    const char* utf8_texts[] = {
        "Caf\u00e9 opening hours \u2014 changed\n",
        "\u201cQuoted\u201d news\u2026\n",
        "\ufeffA file with a byte-order mark\n",
        "\u2554\u2550\u2550\u2557 boxes drawn in UTF-8 \u2591\u2592\u2593\n",
    };
    for (const char* t : utf8_texts) EXPECT_TRUE(sniff(t)) << t;
    EXPECT_FALSE(sniff("plain ASCII is CP437 as it is\n"));
    EXPECT_FALSE(sniff("cut short \xc3"));

    std::printf(
        "detection: %d of %d example and guide art files taken for UTF-8 (%d use bytes 80h-FFh); "
        "%d of %d generated art files; %d of %d two-byte pairs 80h-FFh in ASCII text\n",
        taken, files, high, gen_taken, generated, pairs_taken, pairs);
}

}  // namespace
}  // namespace pc::charset
