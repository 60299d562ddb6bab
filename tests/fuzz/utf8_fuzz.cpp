// utf8_fuzz.cpp - the UTF-8 translation of a port, both ways.
//
// Any bytes from the door: the encoder's output is well-formed UTF-8, at
// most four bytes for each byte in, the same however the input is split,
// and the decoder reads it back as exactly the door's bytes (and the cursor
// homes added to clears). Fed one byte at a time next to the console's
// ANSI parser, each byte the parser takes as part of an escape sequence
// goes out as it is, and each byte it shows goes out as its glyph (or as
// itself when it is a control a terminal acts on), so the caller's screen
// follows the sysop's; a cursor home may follow only a clear of the screen,
// once.
// Any bytes from the caller: the decoder gives no more bytes than came in,
// the same however they are split, and a letter after any junk arrives.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/ansi/ansi_parser.h"
#include "platform/charset/cp437.h"
#include "platform/serial/utf8_link.h"

using namespace pc::serial::utf8;
using Bytes = std::vector<uint8_t>;

namespace {

// Whether the parser took the byte it was just fed as text or control, or
// swallowed it as part of a sequence.
class Shown final : public pc::ansi::AnsiHandler {
  public:
    bool shown = false;
    bool clear = false;  // the byte ended a clear of the whole screen
    void print(std::span<const uint8_t>) override { shown = true; }
    void execute(uint8_t) override { shown = true; }
    void csi_dispatch(const pc::ansi::CsiSequence& seq) override {
        clear = seq.final == 'J' && seq.marker == 0 && seq.intermediate_count == 0 &&
                !seq.discard && seq.param(0, 0) == 2;
    }
    void esc_dispatch(const pc::ansi::EscSequence&) override {}
};

// The controls a terminal acts on: they stay themselves.
bool passes(uint8_t b) {
    return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C ||
           b == 0x0D || b == 0x1B || (b >= 0x20 && b < 0x7F);
}

void check_utf8(const Bytes& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t c = text[i];
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : 0;
        FUZZ_CHECK(len != 0 && i + len <= text.size(), "ill-formed UTF-8 at %zu", i);
        for (size_t k = 1; k < len; ++k)
            FUZZ_CHECK((text[i + k] & 0xC0) == 0x80, "ill-formed UTF-8 at %zu", i);
        i += len;
    }
}

void run_outgoing(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(4096);
    Bytes door(s.begin(), s.end());
    Bytes whole, split;
    Encoder().encode(door, whole);
    FUZZ_CHECK(whole.size() <= 4 * door.size(), "%zu bytes for %zu", whole.size(), door.size());
    check_utf8(whole);

    Encoder e;
    size_t pos = 0;
    for (size_t n : fuzz::split(in, door.size(), 16)) {
        e.encode(std::span<const uint8_t>(door.data() + pos, n), split);
        pos += n;
    }
    FUZZ_CHECK(split == whole, "the encoding depends on how the bytes were split");

    // Byte by byte beside the console's parser. A clear of the screen also
    // homes the caller's cursor, as the console's does; nothing else may,
    // and a home the door sends right after the clear is not sent again.
    // Until the next byte shows that it is not that home, its ESC [ may be
    // held: what went out is then what is owed, but for those.
    Shown shown;
    pc::ansi::AnsiParser parser(shown);
    Encoder one;
    Bytes bytewise, homed, owed;
    const Bytes home = {0x1B, '[', 'H'};
    size_t left_out = 0;  // the door's bytes before this are a home left out
    for (size_t i = 0; i < door.size(); ++i) {
        uint8_t b = door[i];
        shown.shown = shown.clear = false;
        parser.feed(std::span<const uint8_t>(&b, 1));
        Bytes got;
        one.encode(std::span<const uint8_t>(&b, 1), got);
        bytewise.insert(bytewise.end(), got.begin(), got.end());
        std::string_view glyph = pc::charset::cp437_utf8(b);
        Bytes want = !shown.shown || passes(b) ? Bytes{b} : Bytes(glyph.begin(), glyph.end());
        if (i < left_out) {
            want.clear();
        } else {
            homed.push_back(b);
        }
        owed.insert(owed.end(), want.begin(), want.end());
        if (shown.clear && got.size() == owed.size() + home.size()) {
            owed.insert(owed.end(), home.begin(), home.end());
            homed.insert(homed.end(), home.begin(), home.end());
            if (door.size() >= i + 4 && std::equal(home.begin(), home.end(), door.begin() + i + 1))
                left_out = i + 4;
        }
        FUZZ_CHECK(got.size() <= owed.size() && std::equal(got.begin(), got.end(), owed.begin()),
                   "byte %zu (%02X) %s the console's sequence but went out as %zu bytes", i, b,
                   shown.shown ? "is outside" : "is inside", got.size());
        owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(got.size()));
        FUZZ_CHECK(owed.size() <= 2 && std::equal(owed.begin(), owed.end(), home.begin()),
                   "byte %zu (%02X): %zu bytes held back", i, b, owed.size());
    }
    homed.resize(homed.size() - owed.size());  // still held at the end
    FUZZ_CHECK(bytewise == whole, "the encoding byte by byte differs");
    Bytes back;
    Decoder().decode(whole, back);
    FUZZ_CHECK(back == homed, "the caller's side does not read back the door's bytes");
}

void run_incoming(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(4096);
    Bytes wire(s.begin(), s.end());
    Bytes whole, split;
    Decoder().decode(wire, whole);
    FUZZ_CHECK(whole.size() <= wire.size(), "%zu bytes for %zu", whole.size(), wire.size());

    Decoder d;
    size_t pos = 0;
    for (size_t n : fuzz::split(in, wire.size(), 16)) {
        d.decode(std::span<const uint8_t>(wire.data() + pos, n), split);
        pos += n;
    }
    FUZZ_CHECK(split == whole, "the decoding depends on how the bytes were split");

    // Whatever came before, a letter typed next is that letter; and a purge
    // forgets a character half received.
    Bytes after;
    const uint8_t x = 'x';
    d.decode(std::span<const uint8_t>(&x, 1), after);
    FUZZ_CHECK(after == Bytes{'x'}, "a letter after the input was lost");
    const uint8_t lead = 0xE2;
    d.decode(std::span<const uint8_t>(&lead, 1), after);
    d.reset();
    after.clear();
    const uint8_t rest[] = {0x96, 0x91};  // would finish U+2591 without the reset
    d.decode(rest, after);
    FUZZ_CHECK(after.empty(), "a purged half character was finished");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        run_incoming(in);
    else
        run_outgoing(in);
    return 0;
}
