// key_decoder.h - what the sysop's terminal sends for its keys, as PC
// keystrokes.
//
// Terminals send a key as a byte (a letter, a control code), a UTF-8
// character, or an escape sequence: ESC [ ... or ESC O ... for the cursor
// and function keys, in the forms of xterm, tmux and screen, the Linux
// console and rxvt, with xterm's modifier parameter (ESC [ 1 ; 5 A). Alt
// comes as ESC before the key, or as the key's byte with the top bit set
// ("8-bit meta"). Each becomes the keystroke the PC's BIOS would queue: the
// ASCII code and the scan code of the key, or ASCII 0 and the scan code of
// an extended key (arrows, F-keys, Alt combinations).
//
// Bytes 0x80-0xFF are UTF-8 first: a complete, well-formed character becomes
// its code page 437 byte (and is dropped when the page has none); a byte that
// cannot start one, or a lead byte left without its continuation bytes, is
// 8-bit meta. A terminal sends a character's bytes in one write, so a lone
// lead byte (0xE8, Alt+H in meta form) is Alt once the escape time is over.
//
// A lone ESC may be the start of a sequence, so the decoder holds what could
// still grow into a longer key until the escape time has passed without a
// further byte; then ESC alone is the Esc key. Sequences it does not know are
// dropped whole. Ctrl-C is the Ctrl-Break key and is reported, not queued.
//
// The decoder does no I/O and reads no clock: the caller passes the time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/devices/devices.h"

namespace pc::console {

class KeyDecoder {
  public:
    // How long a partly received key waits for its next byte, in ms.
    static constexpr int kEscapeMs = 50;

    explicit KeyDecoder(int escape_ms = kEscapeMs) : escape_(escape_ms) {}

    // Decodes bytes read at `now`; the keys they finish go into `keys`. A key
    // still partly received stays pending. Returns whether Ctrl-C (the
    // break) was among them.
    bool feed(std::span<const uint8_t> bytes, Clock::time_point now, KeyQueue& keys);
    // Called when a look at the terminal found nothing new: once the escape
    // time since the last byte is over, settles what is pending (a lone ESC
    // becomes Esc, a cut-off sequence is dropped). Returns whether a break
    // came out of it.
    bool settle(Clock::time_point now, KeyQueue& keys);
    // When settle() has work to do, or nothing when no key is pending.
    std::optional<Clock::time_point> deadline() const;

  private:
    // Longest sequence held while it may still grow; a longer one is dropped
    // up to its final byte.
    static constexpr size_t kMaxPending = 32;

    bool decode(bool expired, KeyQueue& keys);

    std::chrono::milliseconds escape_;
    std::array<uint8_t, kMaxPending> pending_{};
    size_t size_ = 0;
    bool skipping_ = false;     // inside an overlong control sequence
    Clock::time_point last_{};  // when the last byte came
};

}  // namespace pc::console
