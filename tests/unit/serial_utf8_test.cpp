// UTF-8 translation of a port: the door's CP437 in chunks to what the
// caller's terminal is sent, and the caller's UTF-8 in chunks to what the
// door reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "byte_text.h"
#include "case_name.h"
#include "platform/charset/cp437.h"
#include "platform/serial/utf8_link.h"

using pc::serial::utf8::Decoder;
using pc::serial::utf8::Encoder;

namespace {

using namespace std::string_literals;
using namespace test_bytes;

Bytes encode(const std::vector<std::string>& chunks) {
    Encoder encoder;
    Bytes out;
    for (const std::string& chunk : chunks) encoder.encode(b(chunk), out);
    return out;
}

Bytes decode(const std::vector<std::string>& chunks) {
    Decoder decoder;
    Bytes out;
    for (const std::string& chunk : chunks) decoder.decode(b(chunk), out);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;  // as the door writes them, or as they are read
    std::string result;               // what the caller is sent, or what the door reads
};

std::string test_name(const testing::TestParamInfo<Case>& info) {
    return case_name(info.param.name, info.index);
}

// Inside a sequence every byte is ASCII, so what shows that a sequence is
// followed is DEL: it passes inside one and is the house glyph outside.
const Case kOutgoing[] = {
    {"text and box drawing", {"News \xC9\xCD\xBB\xBA\xC8\xBC"}, "News ╔═╗║╚╝"},
    {"blocks and shades", {"\xB0\xB1\xB2\xDB\xDC\xDF"}, "░▒▓█▄▀"},
    {"controls a terminal needs pass", {"\0\a\b\t\n\f\r"s}, "\0\a\b\t\n\f\r"s},
    {"SO SI and the other controls are glyphs", {"\x0E\x0F\x01\x0B\x18\x1A\x1F"}, "♫☼☺♂↑→▼"},
    {"DEL and 0xFF are glyphs", {"\x7F\xFF"}, "⌂\u00A0"},
    {"SGR passes whole", {"\x1b[0;1;33;44mHi"}, "\x1b[0;1;33;44mHi"},
    {"CSI split across writes",
     {"\xDB\x1b", "[", "1;3", "\x7F", "1m\x7F"},
     "█\x1b[1;3\x7F"
     "1m⌂"},
    {"private marker and intermediate",
     {"\x1b[?25\x7F\x7Fl\x1b[ \x7Fq\x7F"},
     "\x1b[?25\x7F\x7Fl\x1b[ \x7Fq⌂"},
    {"ESC with intermediate, split",
     {"\x1b(\x7F", "B\x7F"},
     "\x1b(\x7F"
     "B⌂"},
    {"ESC and its final byte",
     {"\x1b"
      "7\x7F"},
     "\x1b"
     "7⌂"},
    {"CR inside a sequence passes", {"\x1b[1\r;2H"}, "\x1b[1\r;2H"},
    {"a CP437 byte ends the sequence and is a glyph", {"\x1b[1\xDBm"}, "\x1b[1█m"},
    {"CAN aborts the sequence, then is a glyph", {"\x1b[1\x18m\x18"}, "\x1b[1\x18m↑"},
    {"SUB aborts the sequence", {"\x1b[\x1a\x7F"}, "\x1b[\x1a⌂"},
    {"ESC starts over inside a sequence", {"\x1b[1\x1b[2J\x7F"}, "\x1b[1\x1b[2J\x1b[H⌂"},
    {"a clear homes the cursor, split too",
     {"\x1b[0m\x1b[2J!", "\x1b[", "2", "J"},
     "\x1b[0m\x1b[2J\x1b[H!\x1b[2J\x1b[H"},
    {"the door's own home after a clear is not doubled, however it is split",
     {"\x1b[2J\x1b[H.\x1b[2J", "\x1b[H.\x1b[2J\x1b", "[", "H."},
     "\x1b[2J\x1b[H.\x1b[2J\x1b[H.\x1b[2J\x1b[H."},
    {"what only starts like a home after a clear goes out whole",
     {"\x1b[2J\x1b", "[1;1H\x1b[2J\x1b[", "2J\x1b\x1b[H\x1b[2J\x1b[\xDB"},
     "\x1b[2J\x1b[H\x1b[1;1H\x1b[2J\x1b[H\x1b[2J\x1b[H\x1b\x1b[H\x1b[2J\x1b[H\x1b[█"},
    {"other erases do not",
     {"\x1b[J\x1b[12J\x1b[2K\x1b[?2J\x1b[22J\x1b[2;2J\x1b[20J"},
     "\x1b[J\x1b[12J\x1b[2K\x1b[?2J\x1b[22J\x1b[2;2J\x1b[20J"},
    {"a clear spelt with zeros or controls inside homes too",
     {"\x1b[002J\x1b\0[2J"s},
     "\x1b[002J\x1b[H\x1b\0[2J\x1b[H"s},
    {"SO inside a sequence is still a glyph", {"\x1b[1\x0E\x7Fm"}, "\x1b[1♫\x7Fm"},
};

class Utf8Outgoing : public testing::TestWithParam<Case> {};

TEST_P(Utf8Outgoing, CallerIsSent) {
    const Case& c = GetParam();
    EXPECT_EQ(show(encode(c.chunks)), show(b(c.result)));
}

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Outgoing, testing::ValuesIn(kOutgoing), test_name);

const Case kIncoming[] = {
    {"ASCII and the caller's keys pass", {"hi\r\b\x1b[A\x7F"}, "hi\r\b\x1b[A\x7F"},
    {"box drawing and accents", {"╔═╗ é ñ ü"}, "\xC9\xCD\xBB \x82 \xA4 \x81"},
    {"two-byte character split across reads", {"\xC3", "\xA9"}, "\x82"},
    {"three-byte character split byte by byte", {"\xE2", "\x95", "\x94", "x"}, "\xC9x"},
    {"no-break space is FF, a smiley is 01", {"\u00A0☺"}, "\xFF\x01"},
    {"no CP437 form: dropped", {"a€b😀c"}, "abc"},
    {"C1 control as UTF-8 is dropped", {"a\xC2\x85z"}, "az"},
    {"stray continuation bytes dropped",
     {"a\x80\xBF"
      "b"},
     "ab"},
    {"character cut short by ASCII: only it is lost", {"\xE2\x95", "A"}, "A"},
    {"character cut short by a new one", {"\xE2\xC3\xA9"}, "\x82"},
    {"cut short across reads", {"\xF0\x9F", "\xE2\x96\x88"}, "\xDB"},
    {"overlong forms dropped",
     {"\xC0\xAF\xC1\xBF\xE0\x80\xAF"
      "."},
     "."},
    {"surrogate dropped",
     {"\xED\xA0\x80"
      "."},
     "."},
    {"beyond U+10FFFF dropped",
     {"\xF4\x90\x80\x80\xF5\x80"
      "."},
     "."},
    {"FE FF dropped",
     {"\xFE\xFF"
      "."},
     "."},
    {"Latin-1 from a misconfigured terminal costs the accent only", {"caf\xE9!"}, "caf!"},
};

class Utf8Incoming : public testing::TestWithParam<Case> {};

TEST_P(Utf8Incoming, DoorReads) {
    const Case& c = GetParam();
    EXPECT_EQ(show(decode(c.chunks)), show(b(c.result)));
}

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Incoming, testing::ValuesIn(kIncoming), test_name);

}  // namespace

// Every byte the door can send comes back as itself when the caller's
// terminal types what it was shown, and what is sent is the glyph the
// local console draws (or the byte itself, for the controls that pass).
TEST(Utf8, EveryByteRoundTrips) {
    for (int i = 0; i < 256; ++i) {
        uint8_t byte = static_cast<uint8_t>(i);
        Encoder encoder;
        Bytes wire;
        encoder.encode(Bytes{byte}, wire);
        bool passes = std::string("\0\a\b\t\n\f\r\x1b", 8).find(static_cast<char>(byte)) !=
                          std::string::npos ||
                      (byte >= 0x20 && byte < 0x7F);
        std::string glyph(pc::charset::cp437_utf8(byte));
        EXPECT_EQ(show(wire), passes ? show(Bytes{byte}) : show(b(glyph))) << i;
        Decoder decoder;
        Bytes back;
        decoder.decode(wire, back);
        EXPECT_EQ(show(back), show(Bytes{byte})) << i;
    }
}

// Chunking never changes the result, and damage never spreads: after any
// garbage, a box character and a letter still come through whole. The
// encoder never sends 0xFF, so telnet's escaping has nothing to double.
TEST(Utf8, ChunkingAndGarbage) {
    std::mt19937 rng(437);
    for (int round = 0; round < 500; ++round) {
        Bytes input(rng() % 48);
        for (auto& c : input) c = static_cast<uint8_t>(rng() % 3 ? 0x80 + rng() % 128 : rng());
        Bytes tail = b("╔Z");
        Bytes garbage_then_tail = input;
        garbage_then_tail.insert(garbage_then_tail.end(), tail.begin(), tail.end());

        Decoder whole_d, split_d;
        Encoder whole_e, split_e;
        Bytes whole_in, split_in, whole_out, split_out;
        whole_d.decode(garbage_then_tail, whole_in);
        whole_e.encode(input, whole_out);
        for (size_t at = 0; at < garbage_then_tail.size();) {
            size_t n = std::min<size_t>(1 + rng() % 4, garbage_then_tail.size() - at);
            std::span<const uint8_t> piece(garbage_then_tail.data() + at, n);
            split_d.decode(piece, split_in);
            if (at < input.size())
                split_e.encode(piece.first(std::min(n, input.size() - at)), split_out);
            at += n;
        }
        ASSERT_EQ(show(split_in), show(whole_in));
        ASSERT_EQ(show(split_out), show(whole_out));
        ASSERT_GE(whole_in.size(), 2u);
        EXPECT_EQ(show(Bytes(whole_in.end() - 2, whole_in.end())), "<C9>Z") << show(input);
        EXPECT_LE(whole_in.size(), garbage_then_tail.size());
        EXPECT_LE(whole_out.size(), 3 * input.size());
        EXPECT_EQ(std::count(whole_out.begin(), whole_out.end(), 0xFF), 0);
    }
}
