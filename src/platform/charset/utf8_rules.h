// utf8_rules.h - the rules of well-formed UTF-8, for every reader of it (the
// sysop's keys, the caller's line).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::charset {

// Bytes a well-formed UTF-8 character starting with `lead` has in all: 1 for
// ASCII, 2 to 4 for a lead byte, 0 for a byte that cannot start one (a
// continuation byte, C0h, C1h, F5h-FFh).
constexpr size_t utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `byte` may stand at position `i` (1 for the first byte after the
// lead) of a character led by `lead`: the second byte's range rules out
// overlong forms, surrogates and code points past U+10FFFF.
constexpr bool utf8_continues(uint8_t lead, size_t i, uint8_t byte) {
    uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    }
    return byte >= lo && byte <= hi;
}

// The bits a lead byte gives a character of `length` bytes.
constexpr char32_t utf8_lead_bits(uint8_t lead, size_t length) {
    return lead & (0x7F >> length);
}

}  // namespace pc::charset
