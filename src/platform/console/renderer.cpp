// renderer.cpp - ncursesw display of the screen model.
#define NCURSES_WIDECHAR 1
#include "platform/console/renderer.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/fd_output.h"
#include "platform/host/terminal_mode.h"

namespace pc::console {

namespace {

// PC colour bits (blue 1, green 2, red 4) to curses colour numbers.
constexpr int kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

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

// Appends capability `name` of the current terminal to buf[used..cap),
// without its padding ("$<5>"), which only tputs would understand; a
// capability that does not fit is left out whole.
size_t add_capability(const char* name, char* buf, size_t used, size_t cap) {
    char* str = tigetstr(name);
    if (str == nullptr || str == reinterpret_cast<char*>(-1)) return used;
    size_t at = used;
    for (const char* p = str; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        if (at + 1 >= cap) return used;
        buf[at++] = *p;
    }
    return at;
}

bool utf8_locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The renderers share the process's locale: the first one that starts
// makes it UTF-8 when it is not, the last one that stops puts it back.
int g_locale_users = 0;
std::string g_saved_locale;

void take_locale() {
    if (g_locale_users++ > 0) return;
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    g_saved_locale = locale != nullptr ? locale : "C";
    if (!utf8_locale()) {
        std::setlocale(LC_CTYPE, "");
        if (!utf8_locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

void give_locale() {
    if (--g_locale_users == 0) std::setlocale(LC_CTYPE, g_saved_locale.c_str());
}

// ncurses takes signals whose handlers are still the default ones (SIGINT,
// SIGTERM, SIGTSTP, SIGWINCH...). The PC owns the signals, so whatever
// ncurses installs is undone.
constexpr int kSignalsKept[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH};

// The mode ncurses gives a terminal for raw(), noecho() and nonl(), made
// from the mode it had: no line editing, echo, signal keys or flow control,
// no CR/LF translation either way. Tabs go to the terminal as they are,
// since ncurses (which does not see the terminal) may move the cursor with
// them.
termios display_mode(const termios& before) {
    termios t = before;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR | TABDLY);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// A memory file for ncurses to write into; a deleted temporary file where
// memory files are not to be had. Writes always append.
int memory_file() {
    int fd = memfd_create("gazetron-display", MFD_CLOEXEC);
    if (fd < 0) {
        FILE* t = std::tmpfile();
        fd = t != nullptr ? fcntl(fileno(t), F_DUPFD_CLOEXEC, 0) : -1;
        if (t != nullptr) std::fclose(t);
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    return fd;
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
    s.bg = kPcToCurses[bg];
    s.blank = fg == bg;  // a bright foreground always differs from the background
    if (s.blank) {
        // Any colour but the background's: only the background shows.
        s.fg = bg == 0 ? COLOR_WHITE : COLOR_BLACK;
        return s;
    }
    s.fg = kPcToCurses[fg & 0x07];
    if (fg & 0x08) {
        if (palette >= 16) {
            s.fg += 8;
        } else {
            s.bold = true;
        }
    }
    return s;
}

// Every call works on its own ncurses screen, whichever another renderer
// used last.
void Renderer::current() const {
    set_term(static_cast<SCREEN*>(screen_));
}

// The ncurses screen for terminal type `term` (null: TERM), with the
// settings every picture uses. ncurses writes into memory, never to a
// terminal itself; its input is /dev/null, so it can never take a key from
// the PC.
bool Renderer::open_screen(const char* term) {
    take_locale();
    int out_fd = memory_file();
    FILE* out = out_fd >= 0 ? fdopen(out_fd, "a") : nullptr;
    FILE* in = std::fopen("/dev/null", "re");
    if (out == nullptr || in == nullptr) {
        if (out != nullptr) {
            std::fclose(out);
        } else if (out_fd >= 0) {
            close(out_fd);
        }
        if (in != nullptr) std::fclose(in);
        give_locale();
        return false;
    }

    struct sigaction kept[std::size(kSignalsKept)];
    for (size_t i = 0; i < std::size(kSignalsKept); ++i)
        sigaction(kSignalsKept[i], nullptr, &kept[i]);
    SCREEN* scr = newterm(term, out, in);
    for (size_t i = 0; i < std::size(kSignalsKept); ++i)
        sigaction(kSignalsKept[i], &kept[i], nullptr);
    if (scr == nullptr) {
        std::fclose(out);
        std::fclose(in);
        give_locale();
        return false;
    }
    screen_ = scr;
    out_ = out;
    in_ = in;
    memory_ = out_fd;
    active_ = true;
    suspended_ = false;
    lost_ = false;

    // ncurses keeps these as its own idea of the terminal.
    raw();
    noecho();
    nonl();
    typeahead(-1);  // never look at the input to cut an update short
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    curs_set(1);
    setup_colours();

    // Glyphs that the locale cannot show in one column become '?', so that
    // a row always takes 80 columns.
    for (int b = 0; b < 256; ++b) {
        wchar_t w = static_cast<wchar_t>(cp437_to_unicode(static_cast<uint8_t>(b)));
        glyphs_[b] = wcwidth(w) == 1 ? w : L'?';
    }
    return true;
}

bool Renderer::start(int fd, const Screen& screen, FdOutput& out_to) {
    if (active_) return true;
    // The mode the terminal had before the PC took it: a serial port on this
    // same terminal may have made it raw already.
    if (!take_terminal(fd, saved_)) return false;
    if (!open_screen(nullptr)) {
        if (give_back_terminal(fd)) tcsetattr(fd, TCSANOW, &saved_);
        return false;
    }
    fd_ = fd;
    sink_ = &out_to;
    stream_ = false;
    // The terminal gets the mode ncurses thinks it has, at once (no wait for
    // output to drain).
    prog_ = display_mode(saved_);
    tcsetattr(fd, TCSANOW, &prog_);

    g_emergency.active = false;
    g_emergency.fd = fd;
    g_emergency.out_fd = out_to.write_fd();
    g_emergency.mode = saved_;
    g_emergency.reset_size = reset_sequence(g_emergency.reset, sizeof g_emergency.reset);
    g_emergency.active = true;

    resized(screen);
    return true;
}

bool Renderer::start_stream(const char* term, int rows, int cols, const Screen& screen,
                            std::string& out) {
    if (active_) return true;
    if (!open_screen(term)) return false;
    stream_ = true;
    stream_out_ = &out;
    stream_rows_ = rows;
    stream_cols_ = cols;
    resized(screen);
    return true;
}

// Picks the palette the terminal can show and sets up one colour pair per
// attribute that needs one.
void Renderer::setup_colours() {
    int palette = 0;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 1 + 16 * 8) {
            palette = 16;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
            palette = 8;
        }
    }
    for (int attr = 0; attr < 256; ++attr) {
        TermStyle s = terminal_style(static_cast<uint8_t>(attr), palette);
        Look& look = looks_[attr];
        look.blank = s.blank;
        look.attrs = (s.bold ? A_BOLD : 0) | (s.blink ? A_BLINK : 0) | (s.reverse ? A_REVERSE : 0);
        look.pair = 0;
        if (palette != 0) {
            // Pair numbers leave out 0, which is the terminal's own colours;
            // with 8 colours the largest is 63, as fg never equals bg.
            look.pair = static_cast<short>(1 + s.bg * palette + s.fg);
            init_pair(look.pair, static_cast<short>(s.fg), static_cast<short>(s.bg));
        }
    }
}

void Renderer::draw(const Screen& screen, std::bitset<kRows> damage) {
    if (!active_ || suspended_) return;
    current();
    if (lost_) {
        // The terminal shows something else than ncurses thinks: once it
        // takes output again, it gets the whole picture.
        if (!sink_->writable()) return;
        lost_ = false;
        redraw(screen);
        return;
    }
    if (too_small_ || damage.none()) return;
    for (int row = 0; row < kRows; ++row) {
        if (damage.test(row)) draw_row(screen, row);
    }
    wmove(stdscr, screen.row(), screen.col());
    wnoutrefresh(stdscr);
    doupdate();
    send();
}

void Renderer::send() {
    FILE* out = static_cast<FILE*>(out_);
    std::fflush(out);
    struct stat st {};
    if (fstat(memory_, &st) == 0 && st.st_size > 0) {
        std::string& buffer = stream_ ? *stream_out_ : sink_->buffer();
        size_t at = buffer.size(), size = static_cast<size_t>(st.st_size);
        buffer.resize(at + size);
        size_t got = 0;
        while (got < size) {
            ssize_t n =
                pread(memory_, buffer.data() + at + got, size - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        buffer.resize(at + got);
        if (ftruncate(memory_, 0) != 0) {
            // Cannot happen to a memory file; the next send repeats the bytes.
        }
    }
    // A stream's reader keeps its own account of what it could not send.
    if (!stream_ && !sink_->flush()) lost_ = true;
}

// One model row as 80 cells at the left of the terminal row.
void Renderer::draw_row(const Screen& screen, int row) {
    cchar_t line[kCols];
    for (int col = 0; col < kCols; ++col) {
        const Cell& cell = screen.at(row, col);
        const Look& look = looks_[cell.attr];
        wchar_t text[2] = {look.blank ? L' ' : glyphs_[cell.ch], L'\0'};
        setcchar(&line[col], text, static_cast<attr_t>(look.attrs), look.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row, 0, line, kCols);
}

// Everything, on a terminal repainted from scratch. The model's damage is
// left to the console, which may have other displays to tell.
void Renderer::redraw(const Screen& screen) {
    too_small_ = LINES < kRows || COLS < kCols;
    werase(stdscr);
    clearok(curscr, TRUE);
    if (too_small_) {
        draw_notice();
    } else {
        for (int row = 0; row < kRows; ++row) draw_row(screen, row);
        wmove(stdscr, screen.row(), screen.col());
    }
    wnoutrefresh(stdscr);
    doupdate();
    send();
}

// Said on a terminal too small for the picture, word-wrapped to its width.
void Renderer::draw_notice() {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The door's screen needs a terminal of at least %dx%d; this one is %dx%d. "
                  "Please make it larger.",
                  kCols, kRows, COLS, LINES);
    const int width = COLS > 0 ? COLS : 1;
    const char* p = text;
    for (int row = 0; row < LINES && *p != '\0'; ++row) {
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
        mvwaddnstr(stdscr, row, 0, p, n);
        p += n;
        while (*p == ' ') ++p;
    }
    wmove(stdscr, 0, 0);
}

void Renderer::resized(const Screen& screen) {
    if (!active_ || suspended_) return;
    current();
    struct winsize size {};
    if (stream_) {
        size.ws_row = static_cast<unsigned short>(stream_rows_);
        size.ws_col = static_cast<unsigned short>(stream_cols_);
    } else if (ioctl(fd_, TIOCGWINSZ, &size) != 0) {
        size = {};
    }
    if (size.ws_row > 0 && size.ws_col > 0 && (size.ws_row != LINES || size.ws_col != COLS))
        resizeterm(size.ws_row, size.ws_col);
    redraw(screen);
}

void Renderer::resize_stream(int rows, int cols, const Screen& screen) {
    stream_rows_ = rows;
    stream_cols_ = cols;
    resized(screen);
}

void Renderer::suspend() {
    if (!active_ || suspended_) return;
    current();
    if (!stream_) g_emergency.active = false;
    endwin();
    send();
    if (!stream_) tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

// The first update after endwin takes the alternate screen again.
void Renderer::resume(const Screen& screen) {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    if (!stream_) {
        tcsetattr(fd_, TCSANOW, &prog_);
        g_emergency.active = true;
    }
    resized(screen);
}

void Renderer::stop() {
    if (!active_) return;
    current();
    if (!stream_) g_emergency.active = false;
    if (!suspended_) {
        endwin();
        send();
    }
    delscreen(static_cast<SCREEN*>(screen_));
    std::fclose(static_cast<FILE*>(out_));
    std::fclose(static_cast<FILE*>(in_));
    // A port on this terminal that still runs puts the mode back at its own
    // end.
    if (!stream_ && give_back_terminal(fd_)) tcsetattr(fd_, TCSANOW, &saved_);
    give_locale();
    screen_ = out_ = in_ = nullptr;
    sink_ = nullptr;
    stream_out_ = nullptr;
    memory_ = -1;
    active_ = suspended_ = false;
}

size_t reset_sequence(char* buf, size_t cap) {
    size_t n = 0;
    for (const char* name : {"sgr0", "cnorm", "rmcup"}) n = add_capability(name, buf, n, cap);
    return n;
}

// Defined here because only the renderer knows what the terminal needs.
// A terminal that takes nothing (stopped with XOFF) only loses the reset
// strings: each write waits for room a short while at most.
void emergency_restore() noexcept {
    if (!g_emergency.active.exchange(false)) return;
    const int saved_errno = errno;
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

// term.h defines macros with everyday names (lines, columns...), so it comes
// last, for the one function that needs it.
#include <term.h>

bool pc::console::reset_sequence_for(const char* term, int fd, char* buf, size_t cap,
                                     size_t& size) {
    int err = 0;
    if (setupterm(term, fd, &err) != OK) return false;
    size = reset_sequence(buf, cap);
    return true;
}
