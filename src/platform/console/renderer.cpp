// renderer.cpp - the screen model drawn cell by cell on a terminal.
#include "platform/console/renderer.h"

#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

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

// Whether `w` takes one column, asked of a UTF-8 locale whatever the
// process's own locale is.
bool one_column(wchar_t w) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) return true;
    locale_t before = uselocale(utf8);
    int width = wcwidth(w);
    uselocale(before);
    return width == 1;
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
bool Renderer::begin(const char* term, int fd, Charset charset) {
    if (!load_term_caps(term, fd, kRows, kCols, caps_)) return false;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const bool fits =
            charset == Charset::ascii || one_column(static_cast<wchar_t>(cp437_to_unicode(byte)));
        glyphs_[b] = fits ? std::string(cp437_glyph(byte, charset)) : std::string("?");
    }
    const int palette = caps_.colors >= 16 ? 16 : caps_.colors >= 8 ? 8 : 0;
    for (int attr = 0; attr < 256; ++attr) {
        TermStyle s = terminal_style(static_cast<uint8_t>(attr), palette);
        Look& look = looks_[attr];
        look.blank = s.blank;
        look.set = caps_.plain;
        if (s.bold) look.set += caps_.bold;
        if (s.blink) look.set += caps_.blink;
        if (s.reverse) look.set += caps_.reverse;
        if (palette != 0) look.set += caps_.fg[s.fg] + caps_.bg[s.bg];
    }
    active_ = true;
    suspended_ = false;
    lost_ = false;
    return true;
}

bool Renderer::start(int fd, Charset charset, const Screen& screen, FdOutput& out_to) {
    if (active_) return true;
    // The mode the terminal had before the PC took it: a serial port on this
    // same terminal may have made it raw already.
    if (!take_terminal(fd, saved_)) return false;
    if (!begin(nullptr, fd, charset)) {
        give_back_terminal(fd);
        return false;
    }
    fd_ = fd;
    sink_ = &out_to;
    stream_ = false;
    // At once, with no wait for output to drain.
    prog_ = display_mode(saved_);
    tcsetattr(fd, TCSANOW, &prog_);

    g_emergency.active = false;
    g_emergency.fd = fd;
    g_emergency.out_fd = out_to.write_fd();
    g_emergency.mode = saved_;
    g_emergency.reset_size =
        copy_bounded(caps_.reset(), g_emergency.reset, sizeof g_emergency.reset);
    g_emergency.active = true;

    out() += caps_.enter + caps_.show_cursor;
    resized(screen);
    return true;
}

bool Renderer::start_stream(const char* term, int rows, int cols, Charset charset,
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
    for (int row = 0; row < kRows; ++row) {
        if (!rows.test(row)) continue;
        const int at = screen_row(row);
        if (at < 0) continue;
        for (int col = 0; col < kCols; ++col) {
            const Cell& cell = screen.at(row, col);
            if (known_.test(at) && shown_[at][col] == cell) continue;
            put(at, col, cell);
        }
        known_.set(at);
    }
    move_to(screen_row(screen.row()), screen.col());
}

int Renderer::screen_row(int row) const {
    if (rows_ >= kRows) return row;
    if (row == kRows - 1) return rows_ - 1;  // the status bar: the last row
    const int at = row - top_;
    return at >= 0 && at < rows_ - 1 ? at : -1;
}

// `row` is the terminal's row.
void Renderer::put(int row, int col, Cell cell) {
    shown_[row][col] = cell;
    // A terminal that scrolls as soon as its last cell is written keeps
    // that cell empty.
    if (row == rows_ - 1 && col == cols_ - 1 && caps_.wraps_at_margin && !caps_.deferred_wrap)
        return;
    move_to(row, col);
    const Look& look = looks_[cell.attr];
    if (look_ != cell.attr) {
        out() += look.set;
        look_ = cell.attr;
    }
    out() += look.blank ? std::string_view(" ") : std::string_view(glyphs_[cell.ch]);
    // After the last column the terminal's cursor is not where one would
    // count it.
    at_col_ = col + 1 < cols_ ? col + 1 : -1;
    if (at_col_ < 0) at_row_ = -1;
}

void Renderer::move_to(int row, int col) {
    if (row == at_row_ && col == at_col_) return;
    out() += caps_.moves[static_cast<size_t>(row * kCols + col)];
    at_row_ = row;
    at_col_ = col;
}

// Everything, on a terminal cleared first.
void Renderer::redraw(const Screen& screen) {
    too_small_ = rows_ < kMinRows || cols_ < kMinCols;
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

void Renderer::suspend() {
    if (!active_ || suspended_) return;
    if (!stream_) g_emergency.active = false;
    out() += caps_.reset();
    send();
    if (!stream_) tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

void Renderer::resume(const Screen& screen) {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    if (!stream_) {
        tcsetattr(fd_, TCSANOW, &prog_);
        g_emergency.active = true;
    }
    out() += caps_.enter + caps_.show_cursor;
    resized(screen);
}

void Renderer::stop() {
    if (!active_) return;
    if (!stream_) g_emergency.active = false;
    if (!suspended_) {
        out() += caps_.reset();
        send();
    }
    // A port on this terminal that still runs puts the mode back at its own
    // end.
    if (!stream_ && give_back_terminal(fd_)) tcsetattr(fd_, TCSANOW, &saved_);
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
