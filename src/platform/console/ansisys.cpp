// ansisys.cpp - the ANSI.SYS meaning of escape sequences, by final byte.
#include "platform/console/ansisys.h"

#include "platform/console/teletype.h"
#include "platform/console/transcript.h"

namespace pc::console {

namespace {

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan,
// white) in the PC's order of colour bits (blue 1, green 2, red 4).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cursor move count: missing or 0 means 1.
int count(const ansi::CsiSequence& seq) {
    int n = seq.param(0, 1);
    return n == 0 ? 1 : n;
}

}  // namespace

// Indexed by final byte - 40h; empty entries are swallowed sequences.
// Filled at compile time, so it is ready before any static console.
constinit const std::array<AnsiSys::Command, 0x7F - 0x40> AnsiSys::kCommands = [] {
    std::array<Command, 0x7F - 0x40> t{};
    auto at = [&t](char final) -> Command& { return t[final - 0x40]; };
    at('A') = &AnsiSys::cursor_up;
    at('B') = &AnsiSys::cursor_down;
    at('C') = &AnsiSys::cursor_right;
    at('D') = &AnsiSys::cursor_left;
    at('H') = &AnsiSys::cursor_position;
    at('f') = &AnsiSys::cursor_position;
    at('J') = &AnsiSys::erase_display;
    at('K') = &AnsiSys::erase_line;
    at('m') = &AnsiSys::graphics;
    at('s') = &AnsiSys::save_cursor;
    at('u') = &AnsiSys::restore_cursor;
    at('h') = &AnsiSys::set_mode;
    at('l') = &AnsiSys::reset_mode;
    return t;
}();

AnsiSys::AnsiSys(Screen& screen) : screen_(screen), parser_(*this) {}

// Text goes through the BIOS teletype, one cell at a time.
void AnsiSys::print(std::span<const uint8_t> run) {
    for (uint8_t b : run) teletype_write(screen_, b, attr_, wrap_);
    if (text_ != nullptr) append_text(run, text_charset_, *text_, text_line_);
}

void AnsiSys::append_run(std::span<const uint8_t> run) {
    append_text(run, text_charset_, *text_, text_line_);
}

void AnsiSys::append_glyph(uint8_t byte) {
    if (byte < 0x7F && text_line_.col != 0) {
        text_->push_back(static_cast<char>(byte));
        ++text_line_.col;
        text_line_.open |= byte != ' ';
    } else {
        append_text({&byte, 1}, text_charset_, *text_, text_line_);
    }
}

// BEL is silent, TAB expands to blanks, the rest is the teletype's.
void AnsiSys::execute(uint8_t control) {
    if (text_ != nullptr) append_control(control, text_charset_, *text_, text_line_);
    if (control == 0x07) return;
    if (control == 0x09) {
        int blanks = 8 - screen_.col() % 8;
        for (int i = 0; i < blanks; ++i) teletype_write(screen_, ' ', attr_, wrap_);
        return;
    }
    teletype_write(screen_, control, attr_, wrap_);
}

// Private markers belong to the mode commands only; anything the parser
// had to cut short is dropped whole.
void AnsiSys::csi_dispatch(const ansi::CsiSequence& seq) {
    if (seq.discard || seq.intermediate_count != 0) return;
    Command command = kCommands[seq.final - 0x40];
    if (command == nullptr) return;
    bool is_mode = command == &AnsiSys::set_mode || command == &AnsiSys::reset_mode;
    if (seq.marker != 0 && !is_mode) return;
    (this->*command)(seq);
}

// ANSI.SYS knows no escapes but CSI ones.
void AnsiSys::esc_dispatch(const ansi::EscSequence&) {}

void AnsiSys::cursor_up(const ansi::CsiSequence& seq) {
    screen_.move(screen_.row() - count(seq), screen_.col());
}

void AnsiSys::cursor_down(const ansi::CsiSequence& seq) {
    screen_.move(screen_.row() + count(seq), screen_.col());
}

void AnsiSys::cursor_right(const ansi::CsiSequence& seq) {
    screen_.move(screen_.row(), screen_.col() + count(seq));
}

void AnsiSys::cursor_left(const ansi::CsiSequence& seq) {
    screen_.move(screen_.row(), screen_.col() - count(seq));
}

// 1-based row;column, where 0 counts as 1; Screen::move clamps.
void AnsiSys::cursor_position(const ansi::CsiSequence& seq) {
    int row = seq.param(0, 1);
    int col = seq.param(1, 1);
    screen_.move((row == 0 ? 1 : row) - 1, (col == 0 ? 1 : col) - 1);
}

void AnsiSys::erase_display(const ansi::CsiSequence& seq) {
    const int row = screen_.row(), col = screen_.col();
    switch (seq.param(0, 0)) {
        case 0:
            screen_.clear(row, col, row, kCols - 1, attr_);
            screen_.clear(row + 1, 0, kRows - 1, kCols - 1, attr_);
            break;
        case 1:
            screen_.clear(0, 0, row - 1, kCols - 1, attr_);
            screen_.clear(row, 0, row, col, attr_);
            break;
        case 2:
            screen_.clear(0, 0, kRows - 1, kCols - 1, attr_);
            screen_.move(0, 0);
            break;
        default:
            break;
    }
}

void AnsiSys::erase_line(const ansi::CsiSequence& seq) {
    const int row = screen_.row(), col = screen_.col();
    switch (seq.param(0, 0)) {
        case 0:
            screen_.clear(row, col, row, kCols - 1, attr_);
            break;
        case 1:
            screen_.clear(row, 0, row, col, attr_);
            break;
        case 2:
            screen_.clear(row, 0, row, kCols - 1, attr_);
            break;
        default:
            break;
    }
}

// Select graphic rendition; no parameter at all means 0.
void AnsiSys::graphics(const ansi::CsiSequence& seq) {
    const int n = seq.count == 0 ? 1 : seq.count;
    for (int i = 0; i < n; ++i) {
        int p = seq.param(i, 0);
        if (p >= 30 && p <= 37) {
            fg_ = kAnsiToPc[p - 30];
        } else if (p >= 40 && p <= 47) {
            bg_ = kAnsiToPc[p - 40];
        } else {
            switch (p) {
                case 0:
                    fg_ = 7;
                    bg_ = 0;
                    bright_ = blink_ = reverse_ = hidden_ = false;
                    break;
                case 1:
                    bright_ = true;
                    break;
                case 5:
                    blink_ = true;
                    break;
                case 7:
                    reverse_ = true;
                    break;
                case 8:
                    hidden_ = true;
                    break;
                case 22:
                    bright_ = false;
                    break;
                case 27:
                    reverse_ = false;
                    break;
                default:
                    break;
            }
        }
    }
    update_attr();
}

// Reverse swaps the colours and keeps intensity with the foreground; hidden
// paints the foreground in the background's colour.
void AnsiSys::update_attr() {
    uint8_t fg = reverse_ ? bg_ : fg_;
    uint8_t bg = reverse_ ? fg_ : bg_;
    uint8_t fore = hidden_ ? bg : static_cast<uint8_t>(fg | (bright_ ? 0x08 : 0));
    attr_ = static_cast<uint8_t>(fore | bg << 4 | (blink_ ? 0x80 : 0));
}

void AnsiSys::save_cursor(const ansi::CsiSequence&) {
    saved_row_ = screen_.row();
    saved_col_ = screen_.col();
}

void AnsiSys::restore_cursor(const ansi::CsiSequence&) {
    screen_.move(saved_row_, saved_col_);
}

// Of all modes only line wrap (7, with ? or =) changes anything here.
void AnsiSys::set_mode(const ansi::CsiSequence& seq) {
    change_modes(seq, true);
}

void AnsiSys::reset_mode(const ansi::CsiSequence& seq) {
    change_modes(seq, false);
}

void AnsiSys::change_modes(const ansi::CsiSequence& seq, bool on) {
    if (seq.marker != '?' && seq.marker != '=') return;
    for (int i = 0; i < seq.count; ++i) {
        if (seq.param(i, 0) == 7) wrap_ = on;
    }
}

}  // namespace pc::console
