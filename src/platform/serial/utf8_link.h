// utf8_link.h - the translation of a port whose caller's terminal speaks UTF-8.
//
// The door and the local console speak the PC's character set (CP437); a
// caller on a modern terminal expects UTF-8. These two state machines sit
// on the connection only, between the driver's rings and the wire, so the
// door still sends and reads CP437 bytes.
//
// Like the telnet filter they are I/O-free and work a byte at a time,
// keeping their state between calls: a sequence split across writes or
// reads comes out the same as one that arrives whole. On a telnet port the
// encoder runs before telnet's escaping of 0xFF and the decoder after
// telnet has removed its commands.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ansi/ansi_parser.h"

namespace pc::serial::utf8 {

// What the door sends, on its way to the caller. The controls a terminal
// needs (NUL, BEL, BS, HT, LF, FF, CR) and escape sequences, from ESC to
// their final byte, go out as they are; every other byte, the rest of the
// controls and 7Fh-FFh included, goes out as the UTF-8 of its CP437 glyph,
// as the local console draws it. The sequences are followed the way the
// console's ANSI parser follows them: a byte 80h-FFh inside one ends it and
// is a glyph, CAN and SUB abort it, ESC starts a new one.
//
// The door clears the screen with ESC [2J, which on the PC's ANSI driver
// also puts the cursor at the top left; a VT100-class terminal leaves the
// cursor where it was, so every page after the first would start part-way
// down. The encoder sends ESC [H right after every ESC [2J, and leaves out
// an ESC [H that comes next (the door follows its own clears with one), so
// the caller gets one home a clear however the bytes were split: the ESC
// and [ after a clear are held until the next byte shows whether they are
// that home, which a terminal cannot tell either before it comes.
class Encoder {
  public:
    // Appends the translation of `in` to `out`: 1 to 3 bytes for each byte
    // of `in` (4 for the J of a clear), never more than 4 * in.size() + 2
    // (the held ESC [ of an earlier call), nor more than four a byte over
    // the whole stream.
    void encode(std::span<const uint8_t> in, std::vector<uint8_t>& out);

  private:
    ansi::AnsiSyntax syntax_;
    uint8_t clear_ = 0;  // whether the sequence so far can still be ESC [2J
    // After a clear's home: 1 none of the door's home seen yet, 2 its ESC
    // held, 3 its ESC [ held; 0 nothing pending.
    uint8_t home_ = 0;
};

// What the caller types, on its way to the door. ASCII comes in as itself;
// a character of UTF-8 comes in as the CP437 byte that shows it, and is
// dropped when the code page has no such glyph. Ill-formed input (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// bytes C0h, C1h, F5h-FFh) is dropped, and the byte that showed it
// ill-formed starts afresh, so a fault never costs more than the character
// it spoils.
class Decoder {
  public:
    // Appends the CP437 bytes for `in` to `out`: never more bytes than
    // `in` holds.
    void decode(std::span<const uint8_t> in, std::vector<uint8_t>& out);

    // Forgets a character half received (the input was purged).
    void reset() { need_ = 0; }

  private:
    // Takes one byte as the start of a character.
    void lead(uint8_t byte, std::vector<uint8_t>& out);

    char32_t code_ = 0;  // the bits of the character so far
    uint8_t need_ = 0;   // continuation bytes still to come
    uint8_t lead_ = 0;   // the character's lead byte
    uint8_t next_ = 0;   // the place of the next continuation byte (1: first)
};

}  // namespace pc::serial::utf8
