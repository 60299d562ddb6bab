// keys_fuzz.cpp - the key decoder of the sysop's terminal.
//
// Three ways in, picked by the first byte:
//   split   any bytes, all within the escape time: fed in even pieces or
//           in fuzzed ones, with a look at the terminal in between, they
//           must give the same keys and the same break;
//   timed   any bytes with fuzzed pauses, some longer than the escape time;
//   text    printable ASCII and code page 437 characters sent as UTF-8 in
//           fuzzed pieces: the keys are exactly those characters.
// Always: no key is 0 or Ctrl-C (that is the break, never queued), no more
// keys than bytes, nothing stays pending once the escape time is over, and
// a plain letter typed afterwards comes out as that letter.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/charset/cp437.h"
#include "platform/console/key_decoder.h"

using pc::Key;
using pc::console::KeyDecoder;

namespace {

// A time on the decoder's clock, `ms` after its start.
pc::Clock::time_point at(int64_t ms) {
    return pc::Clock::time_point{} + std::chrono::milliseconds(ms);
}

struct Decoded {
    std::vector<Key> keys;
    bool brk = false;
};

std::span<const uint8_t> span_of(const std::string& s, size_t pos, size_t n) {
    return {reinterpret_cast<const uint8_t*>(s.data()) + pos, n};
}

// Moves the queue's keys out, checking each. The queue holds 63 keys and
// the decoder holds back at most 31 bytes, so pieces of up to 32 bytes can
// never overflow it.
void take(pc::KeyQueue& q, Decoded& out) {
    while (!q.empty()) {
        Key k = q.pop();
        FUZZ_CHECK(k != 0, "an empty keystroke was queued");
        FUZZ_CHECK((k & 0xFF) != 0x03, "Ctrl-C was queued as a key (%04X)", k);
        out.keys.push_back(k);
    }
}

// Once the escape time is over nothing is pending, and the decoder reads a
// fresh letter as that letter.
void check_settled(KeyDecoder& d, int64_t now) {
    pc::KeyQueue q;
    d.settle(at(now + KeyDecoder::kEscapeMs), q);
    FUZZ_CHECK(!d.deadline(), "bytes still pending after the escape time");
    q.clear();
    const uint8_t x = 'x';
    d.feed({&x, 1}, at(now + 2 * KeyDecoder::kEscapeMs), q);
    FUZZ_CHECK(!q.empty() && q.pop() == 0x2D78 && q.empty(), "a letter after the input is lost");
}

// Feeds `bytes` in the given piece sizes at 1 ms steps, looking at the
// terminal after every piece, then lets the escape time run out.
Decoded feed(KeyDecoder& d, const std::string& bytes, const std::vector<size_t>& pieces,
             int64_t& now) {
    pc::KeyQueue q;
    Decoded r;
    size_t pos = 0;
    for (size_t n : pieces) {
        r.brk |= d.feed(span_of(bytes, pos, n), at(now), q);
        take(q, r);
        r.brk |= d.settle(at(now), q);
        take(q, r);
        pos += n;
        ++now;
    }
    r.brk |= d.settle(at(now + KeyDecoder::kEscapeMs), q);
    take(q, r);
    FUZZ_CHECK(r.keys.size() <= bytes.size(), "%zu keys from %zu bytes", r.keys.size(),
               bytes.size());
    return r;
}

std::vector<size_t> fixed_pieces(size_t total, size_t most) {
    std::vector<size_t> p;
    for (size_t pos = 0; pos < total; pos += most) p.push_back(std::min(most, total - pos));
    return p;
}

void run_split(FuzzedDataProvider& in) {
    std::string bytes = in.ConsumeRandomLengthString(2048);
    std::vector<size_t> pieces = fuzz::split(in, bytes.size(), 32);
    KeyDecoder a, b;
    int64_t ta = 1000, tb = 1000;
    // Pieces of 32 bytes, evenly cut; a sequence cut at a piece's end
    // finishes with the next.
    Decoded whole = feed(a, bytes, fixed_pieces(bytes.size(), 32), ta);
    Decoded split = feed(b, bytes, pieces, tb);
    FUZZ_CHECK(whole.keys == split.keys, "the keys depend on how the bytes were split");
    FUZZ_CHECK(whole.brk == split.brk, "the break depends on how the bytes were split");
    check_settled(a, ta);
    check_settled(b, tb);
}

void run_timed(FuzzedDataProvider& in) {
    KeyDecoder d;
    pc::KeyQueue q;
    Decoded r;
    int64_t now = 1000;
    size_t total = 0;
    while (in.remaining_bytes() > 0) {
        std::string piece = in.ConsumeRandomLengthString(32);
        now += in.ConsumeIntegralInRange<int64_t>(0, 2 * KeyDecoder::kEscapeMs);
        d.settle(at(now), q);
        take(q, r);
        d.feed(span_of(piece, 0, piece.size()), at(now), q);
        take(q, r);
        total += piece.size();
        if (auto due = d.deadline())
            FUZZ_CHECK(*due > at(now - 1) && *due <= at(now + KeyDecoder::kEscapeMs),
                       "a deadline outside the escape time");
    }
    d.settle(at(now + KeyDecoder::kEscapeMs), q);
    take(q, r);
    FUZZ_CHECK(r.keys.size() <= total, "%zu keys from %zu bytes", r.keys.size(), total);
    check_settled(d, now);
}

void run_text(FuzzedDataProvider& in) {
    std::vector<uint8_t> chars;
    std::string bytes;
    while (in.remaining_bytes() > 1 && chars.size() < 512) {
        uint8_t c = in.ConsumeIntegral<uint8_t>();
        if (c < 0x20 || c == 0x7F) continue;  // controls are keys of their own
        chars.push_back(c);
        if (c < 0x80)
            bytes.push_back(static_cast<char>(c));
        else
            pc::charset::append_cp437_utf8(bytes, c);
    }
    std::vector<size_t> pieces = fuzz::split(in, bytes.size(), 32);
    KeyDecoder d;
    int64_t now = 1000;
    Decoded r = feed(d, bytes, pieces, now);
    FUZZ_CHECK(r.keys.size() == chars.size() && !r.brk, "%zu keys for %zu characters",
               r.keys.size(), chars.size());
    for (size_t i = 0; i < chars.size(); ++i)
        FUZZ_CHECK((r.keys[i] & 0xFF) == chars[i], "character %zu (%02X) came as key %04X", i,
                   chars[i], r.keys[i]);
    check_settled(d, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegral<uint8_t>() % 3) {
        case 0:
            run_split(in);
            break;
        case 1:
            run_timed(in);
            break;
        case 2:
            run_text(in);
            break;
    }
    return 0;
}
