// ansisys.h - what escape sequences mean on the console: the ANSI.SYS driver.
//
// Bytes go through the parser; printable ones and BS, CR and LF are written
// by the BIOS teletype with the current attribute. The sequences understood:
//   ESC[nA ESC[nB ESC[nC ESC[nD  cursor up, down, right, left; a missing or
//                                0 count is 1; the cursor stops at the edges
//   ESC[r;cH ESC[r;cf            cursor to row r, column c (1-based, missing
//                                or 0 is 1, clamped to the screen)
//   ESC[nJ                       0 (or missing): cursor to end of screen,
//                                1: start of screen to cursor, 2: all, and
//                                the cursor goes home
//   ESC[nK                       0: cursor to end of line, 1: start of line
//                                to cursor, 2: whole line; cursor stays
//   ESC[...m                     attributes: 0 reset (light grey on black),
//                                1 bright, 5 blink, 7 reverse, 8 hidden,
//                                22 normal intensity, 27 reverse off,
//                                30-37 foreground, 40-47 background
//   ESC[s ESC[u                  save and restore the cursor
//   ESC[?7h ESC[?7l (or =7)      line wrap on and off; other modes swallowed
// Erasing uses the current attribute, as ANSI.SYS does. Everything else,
// including a sequence that overflowed the parser's buffers, a cursor
// position report request (ESC[6n) and every non-CSI escape, is swallowed:
// it is never drawn and nothing is ever sent back to the keyboard.
//
// Control codes: BEL is silent and draws nothing, TAB advances with blanks to
// the next multiple of 8 (as the DOS console driver does); other C0 codes are
// drawn as their CP437 glyphs, as the BIOS does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ansi/ansi_parser.h"
#include "platform/charset/cp437.h"
#include "platform/console/screen.h"
#include "platform/console/teletype.h"
#include "platform/console/transcript.h"

namespace pc::console {

class AnsiSys final : private ansi::AnsiHandler {
  public:
    // Works on `screen`, which must outlive it.
    explicit AnsiSys(Screen& screen);

    // Interprets the bytes; sequences may be split across calls. A single
    // printable byte outside a sequence, the common case of display output,
    // goes straight to the teletype, as the parser would send it there.
    void write(std::span<const uint8_t> bytes) {
        if (bytes.size() != 1 || !glyph(bytes[0])) parser_.feed(bytes);
    }
    // Draws the byte and answers true when it is printable and no sequence
    // is in progress; otherwise leaves it to write().
    bool glyph(uint8_t byte) {
        if (byte < 0x20 || !parser_.in_ground()) return false;
        teletype_glyph(screen_, byte, attr_, wrap_);
        if (text_ != nullptr) append_glyph(byte);
        return true;
    }

    // glyph() of each byte of `bytes` in turn while they are printable,
    // no sequence is in progress and the cursor stays on its row (short of
    // the last column); returns how many were drawn.
    size_t glyphs(std::span<const uint8_t> bytes) {
        if (!parser_.in_ground()) return 0;
        size_t n = 0;
        while (n < bytes.size() && bytes[n] >= 0x20) ++n;
        n = screen_.put_run(bytes.data(), n, attr_);
        if (text_ != nullptr && n > 0) append_run(bytes.first(n));
        return n;
    }
    // write() of the first bytes of `bytes`: a whole control sequence up to
    // and including its final byte, where one starts here (only its final
    // byte can change the screen), else one byte; returns how many.
    size_t write_step(std::span<const uint8_t> bytes) {
        size_t n = 1;
        if (bytes.size() > 2 && bytes[0] == 0x1b && bytes[1] == '[' && parser_.in_ground()) {
            n = 2;
            while (n < bytes.size() && bytes[n] >= 0x20 && bytes[n] <= 0x3F) ++n;
            if (n < bytes.size() && bytes[n] >= 0x40 && bytes[n] <= 0x7E) ++n;
        }
        write(bytes.first(n));
        return n;
    }

    // From now on the text of what is drawn (printable bytes and executed
    // controls, sequences left out) is also appended to `out` in `charset`,
    // as a TextFilter of the same bytes would give it, from this one parse;
    // null: no longer.
    void keep_text(std::string* out, charset::Charset charset) {
        text_ = out;
        text_charset_ = charset;
    }

    // Drops a sequence that bytes so far left unfinished.
    void abandon_sequence() { parser_.abandon(); }

    // The attribute that text is written and erased with now.
    uint8_t attr() const { return attr_; }
    bool line_wrap() const { return wrap_; }

  private:
    using Command = void (AnsiSys::*)(const ansi::CsiSequence&);
    static const std::array<Command, 0x7F - 0x40> kCommands;

    void print(std::span<const uint8_t> run) override;
    void execute(uint8_t control) override;
    void csi_dispatch(const ansi::CsiSequence& seq) override;
    void esc_dispatch(const ansi::EscSequence& seq) override;

    void cursor_up(const ansi::CsiSequence& seq);
    void cursor_down(const ansi::CsiSequence& seq);
    void cursor_right(const ansi::CsiSequence& seq);
    void cursor_left(const ansi::CsiSequence& seq);
    void cursor_position(const ansi::CsiSequence& seq);
    void erase_display(const ansi::CsiSequence& seq);
    void erase_line(const ansi::CsiSequence& seq);
    void graphics(const ansi::CsiSequence& seq);
    void save_cursor(const ansi::CsiSequence& seq);
    void restore_cursor(const ansi::CsiSequence& seq);
    void set_mode(const ansi::CsiSequence& seq);
    void reset_mode(const ansi::CsiSequence& seq);
    void change_modes(const ansi::CsiSequence& seq, bool on);
    void update_attr();
    void append_glyph(uint8_t byte);
    void append_run(std::span<const uint8_t> run);

    Screen& screen_;
    ansi::AnsiParser parser_;
    // Graphics state as ANSI.SYS keeps it; attr_ is derived from it.
    uint8_t fg_ = 7, bg_ = 0;  // PC colour numbers 0-7
    bool bright_ = false, blink_ = false, reverse_ = false, hidden_ = false;
    uint8_t attr_ = kDefaultAttr;
    bool wrap_ = true;
    int saved_row_ = 0, saved_col_ = 0;
    std::string* text_ = nullptr;
    charset::Charset text_charset_ = charset::Charset::utf8;
    TextLine text_line_;
};

}  // namespace pc::console
