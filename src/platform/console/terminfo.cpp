// terminfo.cpp - capability strings of a terminal type.
//
// The terminfo library is loaded when a terminal type is first looked up:
// a door whose console draws on no terminal (headless, as most doors on a
// BBS host run) does not pay for loading and relocating it at start-up.
#include "platform/console/terminfo.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Last: these define macros with everyday names (clear, lines, columns...).
#include <curses.h>
#include <term.h>

namespace pc::console {

namespace {

// The terminfo functions used here, found by name in the library.
struct Tinfo {
    decltype(&::setupterm) setupterm = nullptr;
    decltype(&::set_curterm) set_curterm = nullptr;
    decltype(&::del_curterm) del_curterm = nullptr;
    decltype(&::tigetstr) tigetstr = nullptr;
    decltype(&::tigetflag) tigetflag = nullptr;
    decltype(&::tigetnum) tigetnum = nullptr;
    decltype(&::tiparm) tiparm = nullptr;
};

Tinfo ti;

template <typename F>
bool find(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// Loads the library once (Debian's libtinfo, else an ncursesw that holds
// terminfo itself); false when neither can be had, and the console then
// draws with its built-in description.
bool tinfo_loaded() {
    static bool tried = false, loaded = false;
    if (tried) return loaded;
    tried = true;
    for (const char* name : {"libtinfo.so.6", "libncursesw.so.6"}) {
        void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) continue;
        if (find(lib, "setupterm", ti.setupterm) && find(lib, "set_curterm", ti.set_curterm) &&
            find(lib, "del_curterm", ti.del_curterm) && find(lib, "tigetstr", ti.tigetstr) &&
            find(lib, "tigetflag", ti.tigetflag) && find(lib, "tigetnum", ti.tigetnum) &&
            find(lib, "tiparm", ti.tiparm)) {
            loaded = true;
            return true;
        }
        dlclose(lib);
    }
    return false;
}

// The names the code below calls, on the loaded library.
char* tigetstr(const char* name) {
    return ti.tigetstr(name);
}
int tigetflag(const char* name) {
    return ti.tigetflag(name);
}
int tigetnum(const char* name) {
    return ti.tigetnum(name);
}

// A capability of the current terminal without its padding ("$<5>"), which
// only tputs would understand; empty when the type does not have it.
std::string without_padding(const char* str) {
    std::string out;
    if (str == nullptr || str == reinterpret_cast<const char*>(-1)) return out;
    for (const char* p = str; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

std::string string_cap(const char* name) {
    return without_padding(tigetstr(name));
}

// A capability with parameters, filled in by the database's own formatter.
std::string with_params(const char* name, int a, int b = 0) {
    char* str = tigetstr(name);
    if (str == nullptr || str == reinterpret_cast<char*>(-1)) return {};
    return without_padding(ti.tiparm(str, a, b));
}

// An ANSI colour (0-15) as the xterm family sets it: 30-37 and 40-47, and
// the bright ones 90-97 and 100-107.
std::string ansi_colour(int base, int bright_base, int c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%dm", c < 8 ? base + c : bright_base + c - 8);
    return buf;
}

// Colour `c` (0-15) of setaf or setab (`digit` 3 or 4): where the
// capability is one of the database's usual texts of the ANSI forms
// (8 colours: "ESC [ 3 %p1 %d m"; 16 and more: the xterm family's, bright
// colours at 90 and 100), what it gives, without the formatter; else the
// formatter's answer.
std::string colour_cap(const char* name, char digit, int c) {
    char* str = tigetstr(name);
    if (str == nullptr || str == reinterpret_cast<char*>(-1)) return {};
    const char eight[] = {'\x1b', '[', digit, '%', 'p', '1', '%', 'd', 'm', '\0'};
    const std::string xterm = std::string("\x1b[%?%p1%{8}%<%t") + digit + "%p1%d%e%p1%{16}%<%t" +
                              (digit == '3' ? "9" : "10") + "%p1%{8}%-%d%e" +
                              (digit == '3' ? "38" : "48") + ";5;%p1%d%;m";
    const int base = digit == '3' ? 30 : 40;
    if ((c < 8 && std::strcmp(str, eight) == 0) || xterm == str)
        return ansi_colour(base, base + 60, c);
    return with_params(name, c);
}

// "ESC [ a ; b <final>", 1-based: what the ANSI forms of cup and csr give.
void append_ansi_pair(int a, int b, char final, std::string& out) {
    char buf[16];
    char* p = buf;
    *p++ = '\x1b';
    *p++ = '[';
    auto number = [&p](int n) {
        char digits[8];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0 && count < 8);
        while (count > 0) *p++ = digits[--count];
    };
    number(a + 1);
    *p++ = ';';
    number(b + 1);
    *p++ = final;
    out.append(buf, static_cast<size_t>(p - buf));
}

// Whether the capability `name` of the current terminal, filled in with
// two parameters, is the ANSI form with `final`: the database's usual
// text of it ("ESC [ %i %p1 %d ; %p2 %d <final>") is known to be, anything
// else is sampled where a formatter could tell one- from two-digit numbers
// and small from large.
bool ansi_form(const char* name, char final) {
    char* str = tigetstr(name);
    if (str == nullptr || str == reinterpret_cast<char*>(-1)) return false;
    const char usual[] = {'\x1b', '[', '%', 'i', '%', 'p', '1',   '%', 'd',
                          ';',    '%', 'p', '2', '%', 'd', final, '\0'};
    if (std::strcmp(str, usual) == 0) return true;
    static const int kSamples[] = {0, 9, 10, 79, 99};
    for (int a : kSamples) {
        for (int b : kSamples) {
            std::string want;
            append_ansi_pair(a, b, final, want);
            if (without_padding(ti.tiparm(str, a, b)) != want) return false;
        }
    }
    return true;
}

}  // namespace

void append_move(const TermCaps& caps, int row, int col, std::string& out) {
    if (caps.ansi_moves) {
        append_ansi_pair(row, col, 'H', out);
        return;
    }
    out += caps.moves[static_cast<size_t>(row * caps.move_cols + col)];
}

void append_scroll_region(int top, int bottom, std::string& out) {
    append_ansi_pair(top, bottom, 'r', out);
}

void builtin_term_caps(int rows, int cols, TermCaps& caps) {
    caps = TermCaps{};
    caps.builtin = true;
    caps.enter = "\x1b[?1049h";
    caps.leave = "\x1b[?1049l";
    caps.clear = "\x1b[H\x1b[2J";
    caps.plain = "\x1b[0m";
    caps.bold = "\x1b[1m";
    caps.blink = "\x1b[5m";
    caps.reverse = "\x1b[7m";
    caps.show_cursor = "\x1b[?25h";
    caps.colors = 16;
    for (int c = 0; c < 16; ++c) {
        caps.fg[c] = ansi_colour(30, 90, c);
        caps.bg[c] = ansi_colour(40, 100, c);
    }
    caps.deferred_wrap = true;
    caps.wraps_at_margin = true;
    caps.ansi_moves = true;
    caps.move_cols = cols;
    caps.scroll_region = true;
    caps.index = "\n";
    caps.bce = true;
    caps.whole_region = "\x1b[r";
    caps.up = "\x1b[A";
    (void)rows;
}

bool load_term_caps(const char* term, int fd, int rows, int cols, TermCaps& caps) {
    if (!tinfo_loaded()) {
        builtin_term_caps(rows, cols, caps);
        return true;
    }
    // The library's current terminal before and after setupterm: set_curterm
    // answers the one it replaces.
    TERMINAL* before = ti.set_curterm(nullptr);
    ti.set_curterm(before);
    // Only the strings are wanted, not the terminal's modes or size (the
    // display asks those itself): the library is given no terminal, which
    // spares it six questions to the kernel.
    (void)fd;
    int err = 0;
    if (ti.setupterm(term, -1, &err) != OK) {
        // Not in the database (or only as a generic type, or no database
        // at all): the built-in description.
        ti.set_curterm(before);
        builtin_term_caps(rows, cols, caps);
        return true;
    }
    TERMINAL* mine = ti.set_curterm(before);
    ti.set_curterm(mine);

    caps = TermCaps{};
    caps.enter = string_cap("smcup");
    caps.leave = string_cap("rmcup");
    caps.clear = string_cap("clear");
    caps.plain = string_cap("sgr0");
    caps.bold = string_cap("bold");
    caps.blink = string_cap("blink");
    caps.reverse = string_cap("rev");
    caps.show_cursor = string_cap("cnorm");
    caps.deferred_wrap = tigetflag("xenl") > 0;
    caps.wraps_at_margin = tigetflag("am") > 0;
    const int colors = tigetnum("colors");
    if (colors >= 8 && !string_cap("setaf").empty() && !string_cap("setab").empty()) {
        caps.colors = colors;
        for (int c = 0; c < 16 && c < colors; ++c) {
            caps.fg[c] = colour_cap("setaf", '3', c);
            caps.bg[c] = colour_cap("setab", '4', c);
        }
    }
    bool can_move = tigetstr("cup") != nullptr && tigetstr("cup") != reinterpret_cast<char*>(-1);
    caps.move_cols = cols;
    // Nearly every type in use moves the ANSI way: then no table of the
    // 2,000 moves is made.
    caps.ansi_moves = can_move && ansi_form("cup", 'H');
    if (can_move && !caps.ansi_moves) {
        caps.moves.reserve(static_cast<size_t>(rows * cols));
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) caps.moves.push_back(with_params("cup", row, col));
    }
    caps.index = string_cap("ind");
    caps.scroll_region = !caps.index.empty() && ansi_form("csr", 'r');
    if (caps.scroll_region) caps.whole_region = "\x1b[r";
    caps.bce = tigetflag("bce") > 0;
    caps.up = string_cap("cuu1");
    // Both or neither: a save without its restore is no use.
    caps.save_at = string_cap("sc");
    caps.restore_at = string_cap("rc");
    if (caps.save_at.empty() || caps.restore_at.empty()) {
        caps.save_at.clear();
        caps.restore_at.clear();
    }

    ti.set_curterm(before);
    ti.del_curterm(mine);
    return can_move && !caps.clear.empty();
}

}  // namespace pc::console
