// ansi_fuzz.cpp - the ANSI parser, ANSI.SYS and the screen model.
//
// Three ways in, picked by the first byte:
//   bytes      any bytes, once whole and once in fuzzed chunks: both screens
//              (cells, cursor, attribute, wrap mode) and both plain-text
//              transcripts must come out the same, and the transcript must
//              hold no control sequence;
//   mixed      short writes between BIOS window scrolls and cursor sets with
//              any register values;
//   sequences  escape sequences only, well-formed or cut off: nothing may
//              ever be drawn.
// After every step the cursor is on the screen and every row whose cells or
// cursor changed is in the damage set the renderer draws from.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "machine.h"
#include "platform/console/ansisys.h"
#include "platform/console/screen.h"
#include "platform/console/transcript.h"

using namespace pc::console;

namespace {

std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The cursor is on the screen, and the damage set covers every change
// since `shadow`, which then catches up.
void check_step(Screen& s, Screen& shadow) {
    FUZZ_CHECK(s.row() >= 0 && s.row() < kRows && s.col() >= 0 && s.col() < kCols,
               "cursor off the screen at %d,%d", s.row(), s.col());
    std::bitset<kRows> damage = s.take_damage();
    for (int r = 0; r < kRows; ++r) {
        bool changed = false;
        for (int c = 0; c < kCols && !changed; ++c) changed = !(s.at(r, c) == shadow.at(r, c));
        FUZZ_CHECK(!changed || damage[r], "row %d changed without damage", r);
    }
    if (s.row() != shadow.row() || s.col() != shadow.col())
        FUZZ_CHECK(damage[s.row()] && damage[shadow.row()], "cursor moved without damage");
    shadow = s;
}

void check_same(const Screen& a, const AnsiSys& aa, const Screen& b, const AnsiSys& bb) {
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            FUZZ_CHECK(a.at(r, c) == b.at(r, c), "cell %d,%d differs with the chunking", r, c);
    FUZZ_CHECK(a.row() == b.row() && a.col() == b.col(), "cursor differs with the chunking");
    FUZZ_CHECK(aa.attr() == bb.attr() && aa.line_wrap() == bb.line_wrap(),
               "graphics state differs with the chunking");
}

// Plain text for a log: printable ASCII, line feeds, tabs and whole UTF-8
// glyphs, never an escape or another control byte.
void check_plain(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            FUZZ_CHECK(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F),
                       "control byte %02X in the transcript", c);
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        FUZZ_CHECK(len != 0 && i + len <= text.size(), "broken UTF-8 in the transcript");
        for (size_t k = 1; k < len; ++k)
            FUZZ_CHECK((static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80,
                       "broken UTF-8 in the transcript");
        i += len;
    }
}

void run_bytes(FuzzedDataProvider& in) {
    uint32_t seed = in.ConsumeIntegral<uint32_t>() | 1;
    std::string bytes = in.ConsumeRemainingBytesAsString();
    Screen whole, chunked, shadow;
    AnsiSys a(whole), b(chunked);
    a.write(span_of(bytes));
    TextFilter ta, tb;
    std::string text_whole, text_chunked;
    ta.feed(span_of(bytes), text_whole);

    shadow = chunked;
    check_step(chunked, shadow);
    for (size_t pos = 0; pos < bytes.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        size_t n = std::min<size_t>(bytes.size() - pos, seed % 4 == 0 ? 1 : 1 + seed % 23);
        std::string piece = bytes.substr(pos, n);
        b.write(span_of(piece));
        tb.feed(span_of(piece), text_chunked);
        check_step(chunked, shadow);
        pos += n;
    }
    check_same(whole, a, chunked, b);
    FUZZ_CHECK(text_whole == text_chunked, "transcript differs with the chunking");
    check_plain(text_whole);
}

void run_mixed(FuzzedDataProvider& in) {
    Screen s, shadow;
    AnsiSys ansi(s);
    check_step(s, shadow);
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: {
                std::string piece = in.ConsumeRandomLengthString(64);
                ansi.write(span_of(piece));
                break;
            }
            case 1: {  // int 10h AH=06h: CH, CL, DH, DL, AL, BH
                uint8_t r[6];
                for (uint8_t& x : r) x = in.ConsumeIntegral<uint8_t>();
                s.scroll_up(r[0], r[1], r[2], r[3], r[4], r[5]);
                break;
            }
            case 2:  // int 10h AH=02h: DH, DL
                s.move(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
                break;
        }
        check_step(s, shadow);
    }
}

// One escape sequence, complete or cut off, with no byte that could print.
std::string sequence(FuzzedDataProvider& in) {
    std::string seq = "\x1b";
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1: {
            seq += '[';
            if (in.ConsumeBool()) seq += static_cast<char>(in.ConsumeIntegralInRange('<', '?'));
            int params = in.ConsumeIntegralInRange(0, 20);
            for (int i = 0; i < params; ++i) {
                if (i) seq += in.ConsumeIntegralInRange(0, 15) == 0 ? ':' : ';';
                if (in.ConsumeBool())
                    seq += std::to_string(in.ConsumeIntegral<uint32_t>() % 100000);
            }
            int inter = in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < inter; ++i)
                seq += static_cast<char>(in.ConsumeIntegralInRange(0x20, 0x2F));
            if (in.ConsumeIntegralInRange(0, 7) == 0)
                seq += in.ConsumeBool() ? '\x18' : '\x1a';  // abandoned
            else
                seq += static_cast<char>(in.ConsumeIntegralInRange(0x40, 0x7E));
            break;
        }
        case 2: {
            int inter = in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < inter; ++i)
                seq += static_cast<char>(in.ConsumeIntegralInRange(0x20, 0x2F));
            seq += static_cast<char>(in.ConsumeIntegralInRange(0x30, 0x7E));
            break;
        }
        case 3:
            break;  // a lone ESC, started over by the next one
    }
    return seq;
}

void run_sequences(FuzzedDataProvider& in) {
    Screen s, shadow;
    AnsiSys ansi(s);
    std::string all;
    while (in.remaining_bytes() > 0) {
        std::string seq = sequence(in);
        ansi.write(span_of(seq));
        all += seq;
        check_step(s, shadow);
    }
    // A CSI or ESC left open at the end draws nothing either.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            FUZZ_CHECK(s.at(r, c).ch == ' ', "a sequence drew %02X at %d,%d", s.at(r, c).ch, r, c);
    TextFilter text;
    std::string plain;
    text.feed(span_of(all), plain);
    FUZZ_CHECK(plain.empty(), "a sequence reached the transcript");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegral<uint8_t>() % 3) {
        case 0:
            run_bytes(in);
            break;
        case 1:
            run_mixed(in);
            break;
        case 2:
            run_sequences(in);
            break;
    }
    return 0;
}
