// transcript.h - console bytes as plain text, for logs and ordinary terminals.
//
// What reached the console device, as a reader of a log wants it: escape
// sequences removed (exactly those the console's ANSI driver would swallow),
// CP437 turned into UTF-8 (or ASCII look-alikes), line feeds and tabs kept, CR, BS, BEL and NUL
// dropped (text written over a line they took back to its start begins a
// line of its own). Other control codes appear as the glyphs the console draws for
// them (04h is the diamond of "<diamond> Lost carrier..."), so the text says
// what the screen showed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ansi/ansi_parser.h"
#include "platform/charset/cp437.h"

namespace pc::console {

// Where the text's cursor stands on its line, from the bytes alone (escape
// sequences aside). Text that comes once backspaces or a carriage return
// have taken it back to the line's start (a prompt erased, then the next
// screen) starts a line of its own, without the blanks the erasing left.
// `open` says whether the text so far has something other than blanks since
// its last line feed; the text may have left the buffer already (a
// transcript is written out at every wait, the prompt before the key that
// erases it), so the buffer alone cannot tell.
struct TextLine {
    size_t col = 0;
    bool open = false;
};

// The text of what a parser hands on, for whoever already parses the bytes
// (the console's ANSI driver): printable runs and executed controls, in
// `charset`, appended to `out`, with `line` kept up to date.
void append_text(std::span<const uint8_t> run, charset::Charset charset, std::string& out,
                 TextLine& line);
void append_control(uint8_t control, charset::Charset charset, std::string& out, TextLine& line);

class TextFilter final : private ansi::AnsiHandler {
  public:
    explicit TextFilter(charset::Charset charset = charset::Charset::utf8)
        : parser_(*this), charset_(charset) {}

    // Converts `bytes` and appends the text to `out`. A sequence split
    // across calls is removed all the same.
    void feed(std::span<const uint8_t> bytes, std::string& out);

  private:
    void print(std::span<const uint8_t> run) override;
    void execute(uint8_t control) override;
    void csi_dispatch(const ansi::CsiSequence&) override {}
    void esc_dispatch(const ansi::EscSequence&) override {}

    ansi::AnsiParser parser_;
    charset::Charset charset_;
    std::string* out_ = nullptr;
    TextLine line_;
};

// `text` with every run of two or more empty lines cut to one.
std::string collapse_blank_lines(std::string_view text);

}  // namespace pc::console
