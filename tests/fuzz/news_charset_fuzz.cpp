// news_charset_fuzz.cpp - telling UTF-8 news from CP437 art, and reading
// it as CP437.
//
// Any bytes: the sniffer's answer does not depend on how the text was split
// and agrees with a plain reading of the UTF-8 rules; the converter gives at
// most three bytes a character and never makes a byte a terminal acts on
// (or Ctrl-Z, which would end the text) that the input did not hold itself;
// a well-formed text converts without a '?' for any character the page or
// its look-alikes cover, and a text of the page's own glyphs comes back as
// those bytes. Read through a DOS text stream the way the viewer reads a
// news file (lines of fuzzed sizes), the same text gives the same bytes as
// the converter (or the file's own, when it is no UTF-8), and the stream's
// position moves on with every line read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/charset/cp437.h"
#include "platform/charset/cp437_from_utf8.h"
#include "platform/pc/pc.h"

using namespace pc::charset;

namespace {

bool acted_on(uint8_t b) {
    return b == 0x00 || (b >= 0x07 && b <= 0x0D) || b == 0x1A || b == 0x1B || b == 0x7F;
}

// The UTF-8 rules read straight from the standard's table of well-formed
// byte sequences.
bool well_formed(const std::string& s, bool& wide) {
    wide = false;
    for (size_t i = 0; i < s.size();) {
        auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
        uint8_t c = b(0);
        size_t n;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        else
            return false;
        if (i + n > s.size()) return false;
        if (n > 1 && (b(1) < lo || b(1) > hi)) return false;
        for (size_t k = 2; k < n; ++k)
            if (b(k) < 0x80 || b(k) > 0xBF) return false;
        wide |= n > 1;
        i += n;
    }
    return true;
}

}  // namespace

// `text` as a news file read line by line through the PC's DOS files.
void through_stream(FuzzedDataProvider& in, const std::string& text) {
    fuzz::write_file("news.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    DOSFILE* f = dos_fopen("news.txt", "rt");
    FUZZ_CHECK(f != nullptr, "cannot open the news file");
    bool utf8 = dos_fnewstext(f) == DOS_UTF8;
    std::string door = fuzz::dos_text(text);
    std::string want;
    if (utf8) {
        Cp437FromUtf8 c;
        uint8_t out[kMaxLookAlike];
        for (unsigned char b : door) want.append(reinterpret_cast<char*>(out), c.feed(b, out));
        want.append(reinterpret_cast<char*>(out), c.finish(out));
    } else {
        want = door;
    }
    std::string got;
    long place = dos_ftell(f);
    char line[181];
    while (!dos_feof(f) && !dos_ferror(f)) {
        int n = in.ConsumeIntegralInRange(2, 181);
        if (dos_fgets(line, n, f) == nullptr) break;
        got += line;
        long now = dos_ftell(f);
        FUZZ_CHECK(now > place, "a line was read and the position stayed at %ld", place);
        place = now;
    }
    dos_fclose(f);
    // A zero byte ends a line's text for strlen, as it does for the viewer.
    if (want.find('\0') == std::string::npos)
        FUZZ_CHECK(got == want, "the stream gave %zu bytes of %zu (utf8 %d)", got.size(),
                   want.size(), utf8);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string text;
    if (in.ConsumeBool()) {
        // The page's own glyphs, as an editor saves them.
        std::vector<uint8_t> bytes =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
        std::string want;
        for (uint8_t b : bytes) {
            if (acted_on(b)) continue;
            text += cp437_utf8(b);
            want += static_cast<char>(b);
        }
        Cp437FromUtf8 c;
        uint8_t out[kMaxLookAlike];
        std::string got;
        for (unsigned char b : text) got.append(reinterpret_cast<char*>(out), c.feed(b, out));
        got.append(reinterpret_cast<char*>(out), c.finish(out));
        FUZZ_CHECK(got == want, "the page's glyphs did not come back as their bytes");
        return 0;
    }
    text = in.ConsumeRandomLengthString(4096);
    if (in.ConsumeBool()) {
        through_stream(in, text);
        return 0;
    }

    Utf8Sniffer whole;
    whole.feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Utf8Sniffer parts;
    size_t pos = 0;
    for (size_t n : fuzz::split(in, text.size(), 16)) {
        parts.feed(reinterpret_cast<const uint8_t*>(text.data()) + pos, n);
        pos += n;
    }
    FUZZ_CHECK(whole.is_utf8() == parts.is_utf8(), "the answer depends on how the text was split");
    bool wide = false;
    bool ok = well_formed(text, wide);
    FUZZ_CHECK(whole.is_utf8() == (ok && wide), "the sniffer says %d, the rules %d",
               whole.is_utf8(), ok && wide);

    Cp437FromUtf8 c;
    uint8_t out[kMaxLookAlike];
    size_t produced = 0, acted_in[256] = {}, acted_out[256] = {}, questions_in = 0,
           questions_out = 0;
    for (unsigned char b : text) {
        acted_in[b]++;
        questions_in += b == '?';
        size_t n = c.feed(b, out);
        FUZZ_CHECK(n <= kMaxLookAlike, "%zu bytes for one character", n);
        for (size_t k = 0; k < n; ++k) {
            acted_out[out[k]]++;
            questions_out += out[k] == '?';
        }
        produced += n;
    }
    size_t n = c.finish(out);
    for (size_t k = 0; k < n; ++k) acted_out[out[k]]++;
    produced += n;
    FUZZ_CHECK(produced <= 3 * text.size() + 1, "%zu bytes for %zu", produced, text.size());
    for (int b = 0; b < 256; ++b)
        if (acted_on(static_cast<uint8_t>(b)))
            FUZZ_CHECK(acted_out[b] <= acted_in[b], "byte %02X made from a character", b);
    // In a well-formed text a '?' stands only for a character with no
    // look-alike, which takes at least two bytes of the input.
    if (ok) FUZZ_CHECK(questions_out <= questions_in + text.size() / 2, "'?' for whole characters");
    return 0;
}
