// utf8_link.cpp - CP437 to UTF-8 on the way out, UTF-8 to CP437 on the way in.
#include "platform/serial/utf8_link.h"

#include <array>
#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/charset/cp437_glyphs.h"
#include "platform/charset/utf8_rules.h"

namespace pc::serial::utf8 {
namespace {

// What one byte of the door becomes on the wire, padded to four bytes so
// that it is copied in one move.
struct Wire {
    std::array<uint8_t, 3> bytes{};
    uint8_t size = 0;
};
static_assert(sizeof(Wire) == 4);

// The controls a terminal acts on, which go out as they are (ESC as well,
// as the start of a sequence).
constexpr bool passes(uint8_t byte) {
    switch (byte) {
        case 0x00:  // NUL
        case 0x07:  // BEL
        case 0x08:  // BS
        case 0x09:  // HT
        case 0x0A:  // LF
        case 0x0C:  // FF
        case 0x0D:  // CR
        case 0x1B:  // ESC
            return true;
        default:
            return byte >= 0x20 && byte < 0x7F;
    }
}

// Every byte's form on the wire outside an escape sequence, made at compile
// time: read-only data the doors share, nothing to build at start-up.
constexpr std::array<Wire, 256> kWire = [] {
    std::array<Wire, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        if (passes(byte)) {
            t[b].bytes[0] = byte;
            t[b].size = 1;
            continue;
        }
        charset::glyphs::Utf8 glyph = charset::glyphs::encode(charset::glyphs::glyph(b));
        for (size_t i = 0; i < glyph.size; ++i)
            t[b].bytes[i] = static_cast<uint8_t>(glyph.bytes[i]);
        t[b].size = glyph.size;
    }
    return t;
}();

constexpr uint8_t kEsc = 0x1B, kCan = 0x18, kSub = 0x1A, kDel = 0x7F;

// The cursor home that follows every clear of the screen.
constexpr uint8_t kHome[] = {kEsc, '[', 'H'};

}  // namespace

// Text takes the table; a sequence's syntax is the console parser's, and its
// bytes 20h-7Fh pass as they are.
void Encoder::encode(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    using Role = ansi::AnsiSyntax::Role;
    size_t at = out.size();
    // + 2: the held part of a home; + 1: the last Wire is copied whole.
    out.resize(at + 4 * in.size() + 3);
    uint8_t* o = out.data() + at;
    ansi::AnsiSyntax syntax = syntax_;
    uint8_t clear = clear_;
    uint8_t home = home_;
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t byte = in[i];
        if (syntax.in_ground() && byte != kEsc) {
            home = 0;  // nothing is held in the ground state
            std::memcpy(o, &kWire[byte], sizeof(Wire));
            o += kWire[byte].size;
            continue;
        }
        bool inside = !syntax.in_ground();
        Role role = syntax.step(byte);
        if (home != 0) {
            if (byte == kHome[home - 1]) {
                // The door's own home after its clear: the one sent already
                // stands for it, unless something else turns out to follow.
                home = home == 3 ? 0 : home + 1;
                if (byte == '[') clear = 0;
                continue;
            }
            // It was another sequence: what was held goes out as it came.
            std::memcpy(o, kHome, home - 1);
            o += home - 1;
            home = 0;
        }
        // The CAN or SUB that aborts a sequence goes out as it is: the
        // terminal must see the abort too. Any other control is acted on (or
        // drawn) without ending the sequence, and CP437 text ends it.
        if (!inside || byte < 0x20 || byte >= 0x80) {
            if (inside && (byte == kCan || byte == kSub))
                *o++ = byte;
            else {
                std::memcpy(o, &kWire[byte], sizeof(Wire));
                o += kWire[byte].size;
            }
            continue;
        }
        *o++ = byte;
        if (byte == kDel) continue;  // ignored inside a sequence, as the console does
        if (role == Role::start) {
            clear = 0;  // the [ of a CSI
        } else if (role == Role::csi_final) {
            // The home goes out with the clear, whoever sent it; a home the
            // door sends right after it is then left out.
            if (byte == 'J' && clear == 1) {
                std::memcpy(o, kHome, 3);
                o += 3;
                home = 1;
            }
        } else if (byte == '0' && (clear == 0 || clear == 3)) {
            // The one parameter must read 2 (leading zeros allowed): 0
            // nothing yet, 3 zeros so far, 1 it is 2, 2 anything else.
            clear = 3;
        } else if (byte == '2' && (clear == 0 || clear == 3)) {
            clear = 1;
        } else {
            clear = 2;
        }
    }
    syntax_ = syntax;
    clear_ = clear;
    home_ = home;
    out.resize(static_cast<size_t>(o - out.data()));
}

// Continuation bytes build the character; anything else drops what was
// started and is taken afresh.
void Decoder::decode(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    for (uint8_t byte : in) {
        if (need_ == 0) {
            lead(byte, out);
            continue;
        }
        if (!charset::utf8_continues(lead_, next_, byte)) {
            need_ = 0;
            lead(byte, out);
            continue;
        }
        code_ = code_ << 6 | (byte & 0x3F);
        ++next_;
        if (--need_ == 0) {
            int cp437 = charset::cp437_from_unicode(code_);
            if (cp437 >= 0) out.push_back(static_cast<uint8_t>(cp437));
        }
    }
}

// ASCII is itself; a lead byte says how many continuation bytes follow.
// Other bytes are dropped.
void Decoder::lead(uint8_t byte, std::vector<uint8_t>& out) {
    size_t length = charset::utf8_length(byte);
    if (length == 1) {
        out.push_back(byte);
        return;
    }
    if (length == 0) return;
    need_ = static_cast<uint8_t>(length - 1);
    lead_ = byte;
    next_ = 1;
    code_ = charset::utf8_lead_bits(byte, length);
}

}  // namespace pc::serial::utf8
