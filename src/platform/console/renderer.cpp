// renderer.cpp - the screen model drawn cell by cell on a terminal.
#include "platform/console/renderer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/console/console.h"
#include "platform/console/fd_output.h"
#include "platform/host/terminal_mode.h"

namespace pc::console {

namespace {

// PC colour bits (blue 1, green 2, red 4) to ANSI colour numbers.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kAnsiBlack = 0, kAnsiWhite = 7;

// What a crash handler needs to put the terminal back, recorded when the
// display starts. The handler only reads it, and only while `active` says
// the record is complete.
struct EmergencyRecord {
    std::atomic<bool> active{false};
    int fd = -1;      // the terminal, for its mode
    int out_fd = -1;  // where the reset strings go (non-blocking if it can be)
    struct termios mode {};
    char reset[512] = {};
    size_t reset_size = 0;
};
EmergencyRecord g_emergency;
static_assert(std::atomic<bool>::is_always_lock_free);

// The mode the display gives a terminal, made from the mode it had: the
// keys' mode, and no CR/LF translation of output either. Tabs go to the
// terminal as they are.
termios display_mode(const termios& before) {
    termios t = key_mode(before);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR | TABDLY);
    return t;
}

// Copies `text` into buf[0..cap) as far as it fits whole; returns its size,
// or 0 when it does not fit.
size_t copy_bounded(const std::string& text, char* buf, size_t cap) {
    if (text.size() > cap) return 0;
    std::memcpy(buf, text.data(), text.size());
    return text.size();
}

// "ESC[0m ESC[1m ESC[33m" as the one sequence "ESC[0;1;33m" that it
// means, when every part is such a plain graphics rendition; anything else
// stays as it is. The choice of the ASCII character set that some types'
// sgr0 has in front goes: the redraw's sgr0 has made it, and nothing the
// renderer sends chooses another.
std::string joined_graphics(const std::string& set) {
    const std::string_view g0 = "\x1b(B";
    const size_t first = set.compare(0, g0.size(), g0) == 0 ? g0.size() : 0;
    std::string params;
    for (size_t at = first; at < set.size();) {
        if (set.compare(at, 2, "\x1b[") != 0) return set;
        size_t end = at + 2;
        while (end < set.size() && ((set[end] >= '0' && set[end] <= '9') || set[end] == ';')) ++end;
        if (end >= set.size() || set[end] != 'm') return set;
        if (!params.empty()) params += ';';
        if (end == at + 2)
            params += '0';  // no parameter: all attributes off
        else
            params.append(set, at + 2, end - at - 2);
        at = end + 1;
    }
    return params.empty() ? set : "\x1b[" + params + "m";
}

// Rows of cells compared as the bytes they are: a frame compares many.
using CellRow = std::array<Cell, kCols>;
static_assert(sizeof(CellRow) == 2 * kCols, "a cell is its two bytes");
bool same_row(const CellRow& a, const CellRow& b) {
    return std::memcmp(a.data(), b.data(), sizeof(CellRow)) == 0;
}

}  // namespace

TermStyle terminal_style(uint8_t attr, int palette) {
    TermStyle s;
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    s.blink = (attr & 0x80) != 0;
    if (palette == 0) {
        s.bold = (fg & 0x08) != 0;
        s.reverse = bg != 0;
        s.blank = fg == bg;
        return s;
    }
    s.bg = kPcToAnsi[bg];
    s.blank = fg == bg;  // a bright foreground always differs from the background
    if (s.blank) {
        // Any colour but the background's: only the background shows.
        s.fg = bg == 0 ? kAnsiWhite : kAnsiBlack;
        return s;
    }
    s.fg = kPcToAnsi[fg & 0x07];
    if (fg & 0x08) {
        if (palette >= 16) {
            s.fg += 8;
        } else {
            s.bold = true;
        }
    }
    return s;
}

int view_top(int top, int cursor_row, int term_rows) {
    if (term_rows >= kRows) return 0;
    const int text_rows = term_rows - 1;  // above the status bar
    if (cursor_row >= kRows - 1) return top;
    if (cursor_row < top) return cursor_row;
    if (cursor_row >= top + text_rows) return cursor_row - text_rows + 1;
    return top;
}

bool reset_sequence_for(const char* term, int fd, char* buf, size_t cap, size_t& size,
                        bool& builtin) {
    TermCaps caps;
    if (!load_term_caps(term, fd, 0, 0, caps)) return false;
    size = copy_bounded(caps.reset(), buf, cap);
    builtin = caps.builtin;
    return true;
}

// The strings of the terminal's type, and what every glyph and attribute
// takes on it.
bool Renderer::begin(const char* term, int fd, charset::Charset charset) {
    if (!load_term_caps(term, fd, kRows, kCols, caps_)) return false;
    charset_ = charset;
    palette_ = caps_.colors >= 16 ? 16 : caps_.colors >= 8 ? 8 : 0;
    if (!tables_) tables_ = std::make_unique<Tables>();
    // Made as they are first needed: a picture uses few of the 256 of each.
    glyph_made_.reset();
    look_made_.reset();
    active_ = true;
    suspended_ = false;
    lost_ = false;
    return true;
}

const std::string& Renderer::glyph(uint8_t byte) {
    if (!glyph_made_.test(byte)) {
        // Every glyph takes one column (a test of the CP437 table holds it
        // so): no locale is asked at start-up.
        tables_->glyphs[byte] = std::string(charset::cp437_glyph(byte, charset_));
        glyph_made_.set(byte);
    }
    return tables_->glyphs[byte];
}

const Renderer::Look& Renderer::look_of(uint8_t attr) {
    Look& look = tables_->looks[attr];
    if (!look_made_.test(attr)) {
        TermStyle s = terminal_style(attr, palette_);
        look.blank = s.blank;
        look.set = caps_.plain;
        if (s.bold) look.set += caps_.bold;
        if (s.blink) look.set += caps_.blink;
        if (s.reverse) look.set += caps_.reverse;
        if (palette_ != 0) look.set += caps_.fg[s.fg] + caps_.bg[s.bg];
        look.set = joined_graphics(look.set);
        look.bg = s.reverse ? -1 : palette_ != 0 ? s.bg : 0;
        look_made_.set(attr);
    }
    return look;
}

bool Renderer::start(int fd, charset::Charset charset, const Screen& screen, FdOutput& out_to,
                     const FileIdentity* known) {
    if (active_) return true;
    // The mode the terminal had before the PC took it: a serial port on this
    // same terminal may have made it raw already.
    if (!take_terminal(fd, saved_, &device_, known)) return false;
    if (!begin(nullptr, fd, charset)) {
        give_back_terminal(fd);
        return false;
    }
    fd_ = fd;
    sink_ = &out_to;
    stream_ = false;
    // The record for a crash is complete before the mode changes, so that
    // no moment is left in which the terminal is raw and nobody knows.
    g_emergency.active = false;
    g_emergency.fd = fd;
    g_emergency.out_fd = out_to.write_fd();
    g_emergency.mode = saved_;
    g_emergency.reset_size =
        copy_bounded(caps_.reset(), g_emergency.reset, sizeof g_emergency.reset);
    g_emergency.active = true;
    // At once, with no wait for output to drain.
    prog_ = display_mode(saved_);
    tcsetattr(fd, TCSANOW, &prog_);

    out() += caps_.enter + caps_.show_cursor;
    resized(screen);
    return true;
}

bool Renderer::start_stream(const char* term, int rows, int cols, charset::Charset charset,
                            const Screen& screen, std::string& out_to) {
    if (active_) return true;
    if (!begin(term, -1, charset)) return false;
    stream_ = true;
    stream_out_ = &out_to;
    rows_ = rows;
    cols_ = cols;
    out() += caps_.enter + caps_.show_cursor;
    resized(screen);
    return true;
}

std::string& Renderer::out() {
    return stream_ ? *stream_out_ : sink_->buffer();
}

void Renderer::send() {
    // A stream's owner keeps its own account of what it could not send.
    if (!stream_ && !sink_->flush()) lost_ = true;
}

void Renderer::draw(const Screen& screen, std::bitset<kRows> damage) {
    if (!active_ || suspended_) return;
    if (lost_) {
        // The terminal shows something else than the renderer thinks: once
        // it takes output again, it gets the whole picture.
        if (!sink_->writable()) return;
        lost_ = false;
        redraw(screen);
        return;
    }
    if (too_small_ || damage.none()) return;
    draw_cells(screen, damage);
    send();
}

// The cells of `rows` that differ from what the terminal shows, then the
// cursor where the model has it. A view that moves for the cursor shows
// other model rows on every text row.
void Renderer::draw_cells(const Screen& screen, std::bitset<kRows> rows) {
    const int top = view_top(top_, screen.row(), rows_);
    if (top != top_) {
        top_ = top;
        rows.set();
    }
    if (rows.count() > 1) scroll_text(screen);
    for (int row = 0; row < kRows; ++row) {
        if (!rows.test(row)) continue;
        const int at = screen_row(row);
        if (at < 0) continue;
        // Most rows of a frame after a scroll are the same as shown.
        if (known_.test(at) && same_row(tables_->shown[at], screen.row_cells(row))) continue;
        for (int col = 0; col < kCols; ++col) {
            const Cell& cell = screen.at(row, col);
            if (known_.test(at) && tables_->shown[at][col] == cell &&
                !cheaper_than_a_move(screen, row, col))
                continue;
            put(at, col, cell);
        }
        known_.set(at);
    }
    move_to(screen_row(screen.row()), screen.col());
}

// Text that has moved up since the last frame (the door's output scrolling
// past) is moved up on the terminal too, in the text rows above the status
// bar, so that only the lines that came in need drawing: otherwise every
// row would be sent again after each scroll.
void Renderer::scroll_text(const Screen& screen) {
    if (!caps_.scroll_region) return;
    // The text rows are the terminal's rows above the status bar's.
    const int text = std::min(rows_, kRows) - 1;
    if (text < 2) return;
    for (int at = 0; at < text; ++at)
        if (!known_.test(at)) return;
    auto wanted = [&](int at) -> const std::array<Cell, kCols>& {
        return screen.row_cells(rows_ >= kRows ? at : at + top_);
    };
    // How far the text moved: the first shown row that the top text row
    // now has, if more rows match moved that far than where they are.
    int by = 0;
    for (int k = 1; k < text && by == 0; ++k)
        if (same_row(tables_->shown[k], wanted(0))) by = k;
    if (by == 0) return;
    int moved = 0, stayed = 0;
    for (int at = 0; at < text; ++at) {
        if (at + by < text && same_row(tables_->shown[at + by], wanted(at))) ++moved;
        if (same_row(tables_->shown[at], wanted(at))) ++stayed;
    }
    if (moved <= stayed) return;

    // The lines that come in are blanks of the attribute in force where the
    // terminal has bce: light grey on black, as the PC's blank cell.
    const Cell blank{};
    const bool same_background =
        look_ >= 0 && look_of(static_cast<uint8_t>(look_)).bg == look_of(blank.attr).bg &&
        look_of(blank.attr).bg >= 0;
    if (caps_.bce && !same_background) {
        out() += look_of(blank.attr).set;
        look_ = blank.attr;
    } else if (!caps_.bce && look_ != -1) {
        out() += caps_.plain;
        look_ = -1;
    }
    // The region stays set while the display runs: nothing else the
    // renderer sends scrolls, and every way out of the display resets it.
    if (region_rows_ != text) {
        append_scroll_region(0, text - 1, out());
        region_rows_ = text;
        at_row_ = at_col_ = -1;  // setting the region homes the cursor
    }
    move_to(text - 1, 0);
    for (int i = 0; i < by; ++i) out() += caps_.index;
    for (int at = 0; at + by < text; ++at) tables_->shown[at] = tables_->shown[at + by];
    for (int at = text - by; at < text; ++at) {
        tables_->shown[at].fill(blank);
        // Without bce the terminal's own blank may have another colour.
        if (!caps_.bce) known_.reset(at);
    }
}

// An unchanged cell right at the cursor, in the look in force, with a
// changed one a few cells on: sending it again costs fewer bytes than the
// cursor move around it.
bool Renderer::cheaper_than_a_move(const Screen& screen, int row, int col) const {
    constexpr int kGap = 4;
    const int at = screen_row(row);
    if (at != at_row_ || col != at_col_ || screen.at(row, col).attr != look_) return false;
    for (int c = col + 1; c < kCols && c <= col + kGap; ++c)
        if (!(tables_->shown[at][c] == screen.at(row, c))) return true;
    return false;
}

int Renderer::screen_row(int row) const {
    if (rows_ >= kRows) return row;
    if (row == kRows - 1) return rows_ - 1;  // the status bar: the last row
    const int at = row - top_;
    return at >= 0 && at < rows_ - 1 ? at : -1;
}

// `row` is the terminal's row.
void Renderer::put(int row, int col, Cell cell) {
    tables_->shown[row][col] = cell;
    // A terminal that scrolls as soon as its last cell is written keeps
    // that cell empty.
    if (row == rows_ - 1 && col == cols_ - 1 && caps_.wraps_at_margin && !caps_.deferred_wrap)
        return;
    move_to(row, col);
    const Look& look = look_of(cell.attr);
    if (look_ != cell.attr) {
        out() += look.set;
        look_ = cell.attr;
    }
    out() += look.blank ? std::string_view(" ") : std::string_view(glyph(cell.ch));
    // After the last column the terminal's cursor is not where one would
    // count it.
    at_col_ = col + 1 < cols_ ? col + 1 : -1;
    if (at_col_ < 0) at_row_ = -1;
}

void Renderer::move_to(int row, int col) {
    if (row == at_row_ && col == at_col_) return;
    // Short forms for the moves of text scrolling past: to the start of
    // this row or the next (where a line feed cannot scroll), one row up.
    if (row == at_row_ && col == 0) {
        out() += '\r';
        at_col_ = 0;
        return;
    }
    const int bottom = region_rows_ != 0 ? region_rows_ - 1 : rows_ - 1;
    if (at_row_ >= 0 && row == at_row_ + 1 && col == 0 && row <= bottom) {
        out() += "\r\n";
        at_row_ = row;
        at_col_ = 0;
        return;
    }
    if (row == at_row_ - 1 && col == at_col_ && !caps_.up.empty()) {
        out() += caps_.up;
        at_row_ = row;
        return;
    }
    append_move(caps_, row, col, out());
    at_row_ = row;
    at_col_ = col;
}

// Everything, on a terminal cleared first.
void Renderer::redraw(const Screen& screen) {
    too_small_ = rows_ < kMinRows || cols_ < kMinCols;
    if (region_rows_ != 0) {
        out() += caps_.whole_region;
        region_rows_ = 0;
    }
    out() += caps_.plain + caps_.clear;
    look_ = -1;
    at_row_ = at_col_ = 0;  // a clear homes the cursor
    known_.reset();
    if (too_small_) {
        draw_notice();
    } else {
        draw_cells(screen, std::bitset<kRows>().set());
    }
    send();
}

// Said on a terminal too small for the picture, word-wrapped to its width.
void Renderer::draw_notice() {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The door's screen needs a terminal of at least %dx%d; this one is %dx%d. "
                  "Please make it larger.",
                  kMinCols, kMinRows, cols_, rows_);
    const int width = std::clamp(cols_, 1, kCols);
    const char* p = text;
    for (int row = 0; row < std::min(rows_, kRows) && *p != '\0'; ++row) {
        int n = static_cast<int>(std::strlen(p));
        if (n > width) {
            n = width;
            // Break at the last blank that fits, when there is one.
            for (int i = width; i > 0; --i) {
                if (p[i] == ' ') {
                    n = i;
                    break;
                }
            }
        }
        move_to(row, 0);
        out().append(p, static_cast<size_t>(n));
        at_row_ = at_col_ = -1;
        p += n;
        while (*p == ' ') ++p;
    }
    move_to(0, 0);
}

void Renderer::resized(const Screen& screen) {
    if (!active_ || suspended_) return;
    if (!stream_) {
        struct winsize size {};
        if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows_ = size.ws_row;
            cols_ = size.ws_col;
        } else if (rows_ == 0) {
            rows_ = kRows;
            cols_ = kCols;
        }
    }
    redraw(screen);
}

void Renderer::resize_stream(int rows, int cols, const Screen& screen) {
    rows_ = rows;
    cols_ = cols;
    resized(screen);
}

// The crash record stays armed until the terminal has its mode back (a
// crash in between puts it back a second time, which does no harm), and is
// armed again before the mode is taken.
void Renderer::suspend() {
    if (!active_ || suspended_) return;
    out() += caps_.reset();
    region_rows_ = 0;
    send();
    if (!stream_) tcsetattr(fd_, TCSANOW, &saved_);
    if (!stream_) g_emergency.active = false;
    suspended_ = true;
}

void Renderer::resume(const Screen& screen) {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    if (!stream_) {
        g_emergency.active = true;
        tcsetattr(fd_, TCSANOW, &prog_);
    }
    out() += caps_.enter + caps_.show_cursor;
    resized(screen);
}

void Renderer::stop() {
    if (!active_) return;
    if (!suspended_) {
        out() += caps_.reset();
        send();
    }
    region_rows_ = 0;
    // A port on this terminal that still runs puts the mode back at its own
    // end.
    if (!stream_ && give_back_terminal(fd_)) tcsetattr(fd_, TCSANOW, &saved_);
    if (!stream_) g_emergency.active = false;
    sink_ = nullptr;
    stream_out_ = nullptr;
    active_ = suspended_ = false;
}

// Defined here because only the renderer knows what the terminal needs.
// A terminal that takes nothing (stopped with XOFF) only loses the reset
// strings: each write waits for room a short while at most.
void emergency_restore() noexcept {
    const int saved_errno = errno;
    restore_raw_input_now();  // the keyboard's terminal, where the display is not
    if (!g_emergency.active.exchange(false)) {
        errno = saved_errno;
        return;
    }
    const char* p = g_emergency.reset;
    size_t left = g_emergency.reset_size;
    for (int tries = 0; left > 0 && tries < 10; ++tries) {
        pollfd pfd{g_emergency.out_fd, POLLOUT, 0};
        if (poll(&pfd, 1, 100) != 1 || !(pfd.revents & POLLOUT)) continue;
        ssize_t n = write(g_emergency.out_fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    tcsetattr(g_emergency.fd, TCSANOW, &g_emergency.mode);
    errno = saved_errno;
}

}  // namespace pc::console
