// terminfo.cpp - capability strings of a terminal type.
//
// The type's compiled entry is found and read here, the way the terminfo
// library finds it: four system calls for the file, none of the library's
// loading, relocation and start-up. Nearly every type in use writes its
// strings with parameters (cursor moves, the scrolling region, colours) in
// the few ANSI texts known below, which give their results without a
// formatter. For a type that writes one in another form, the library is
// loaded and asked, so that the answer is the library's own.
#include "platform/console/terminfo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/unique_fd.h"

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

// Colour `c` of setaf or setab (`digit` 3 or 4) without the formatter,
// from the capability's text without padding: the xterm family's (bright
// colours at 90 and 100), or any text with the colour as one decimal
// number ("ESC [ 3 %p1 %d m", "ESC [ 38;5; %p1 %d m"). False for another
// form.
bool colour_from_text(const std::string& text, char digit, int c, std::string& out) {
    const std::string xterm = std::string("\x1b[%?%p1%{8}%<%t") + digit + "%p1%d%e%p1%{16}%<%t" +
                              (digit == '3' ? "9" : "10") + "%p1%{8}%-%d%e" +
                              (digit == '3' ? "38" : "48") + ";5;%p1%d%;m";
    if (text == xterm) {
        const int base = digit == '3' ? 30 : 40;
        out = ansi_colour(base, base + 60, c);
        return true;
    }
    const size_t at = text.find("%p1%d");
    if (at == std::string::npos || text.find('%') != at ||
        text.find('%', at + 5) != std::string::npos)
        return false;
    out = text.substr(0, at) + std::to_string(c) + text.substr(at + 5);
    return true;
}

// Whether the capability's text without padding is the usual text of the
// ANSI form with `final` ("ESC [ %i %p1 %d ; %p2 %d <final>").
bool usual_ansi_text(const std::string& text, char final) {
    static constexpr char kUsual[] = "\x1b[%i%p1%d;%p2%d";
    constexpr size_t n = sizeof kUsual - 1;
    return text.size() == n + 1 && text.compare(0, n, kUsual) == 0 && text[n] == final;
}

// Colour `c` (0-15) of setaf or setab (`digit` 3 or 4) of the current
// terminal: where colour_from_text knows its text, what it gives without the
// formatter; else the formatter's answer.
std::string colour_cap(const char* name, char digit, int c) {
    char* str = tigetstr(name);
    if (str == nullptr || str == reinterpret_cast<char*>(-1)) return {};
    std::string out;
    if (colour_from_text(str, digit, c, out)) return without_padding(out.c_str());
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
    if (usual_ansi_text(str, final)) return true;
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

// ---- the compiled entry, read without the library ----

// Where the capabilities the console reads stand in an entry's sections:
// the standard order, which every compiler of the format writes.
constexpr int kBoolAm = 1, kBoolXenl = 4, kBoolGn = 6, kBoolHc = 7, kBoolBce = 28;
constexpr int kNumColors = 13;
constexpr int kStringIndex[TermEntry::kStrings] = {
    28,   // smcup
    40,   // rmcup
    5,    // clear
    39,   // sgr0
    27,   // bold
    26,   // blink
    34,   // rev
    16,   // cnorm
    359,  // setaf
    360,  // setab
    10,   // cup
    129,  // ind
    3,    // csr
    19,   // cuu1
    128,  // sc
    126,  // rc
};

constexpr int kMagicLegacy = 0432;  // 16-bit numbers
constexpr int kMagicWide = 01036;   // 32-bit numbers
// No compiler writes a larger entry: string offsets are 16 bits.
constexpr size_t kMaxEntry = 32768;

int le16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}
int le32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// Whether the extended section that follows the standard ones at `at`,
// where there is one, is whole: its arrays and string table within the
// file, and every string of it ending within the table. The library reads
// this section when it sets a type up, and reads past a string of it that
// has no end. Fewer bytes than its header are no section, to it as here.
bool extended_section_whole(const unsigned char* data, size_t size, size_t at, size_t number_size) {
    at += at % 2;
    if (size < at + 10) return true;
    const int flags = le16(data + at), numbers = le16(data + at + 2), strings = le16(data + at + 4),
              items = le16(data + at + 6), table = le16(data + at + 8);
    if (flags < 0 || numbers < 0 || strings < 0 || items < 0 || table < 0) return false;
    at += 10 + static_cast<size_t>(flags);
    at += at % 2;
    at += static_cast<size_t>(numbers) * number_size;
    // An offset for each string's value, then one for each name: flags,
    // numbers, strings.
    const int offsets = 2 * strings + flags + numbers;
    const size_t text_at = at + static_cast<size_t>(offsets) * 2;
    if (text_at + static_cast<size_t>(table) > size) return false;
    const unsigned char* offset = data + at;
    const unsigned char* text = data + text_at;
    if (table > 0 && text[table - 1] != '\0') return false;
    // The names are where the values' lengths add up to; each value ends
    // within the table, which ends in NUL.
    int names_at = 0;
    for (int i = 0; i < strings; ++i) {
        const int off = le16(offset + 2 * i);
        if (off < 0) continue;
        if (off >= table) return false;
        const void* end = std::memchr(text + off, '\0', static_cast<size_t>(table - off));
        names_at += static_cast<int>(static_cast<const unsigned char*>(end) - (text + off)) + 1;
        if (names_at > table) return false;
    }
    for (int i = strings; i < offsets; ++i) {
        const int off = le16(offset + 2 * i);
        if (off < 0 || off >= table - names_at) return false;
    }
    return true;
}

// A string without its padding, when that is the same before and after
// the formatter: a padding that holds a '%' would be formatted first.
bool strip_padding(const std::string& str, std::string& out) {
    out.clear();
    for (size_t at = 0; at < str.size(); ++at) {
        if (str[at] == '$' && at + 1 < str.size() && str[at + 1] == '<') {
            const size_t end = str.find('>', at);
            if (end != std::string::npos) {
                if (str.find('%', at) < end) return false;
                at = end;
                continue;
            }
        }
        out.push_back(str[at]);
    }
    return true;
}

// What a look for an entry's file found.
enum class FileRead { read, absent, unreadable };

// Opens the entry `name` in folder `dir` and reads it whole, with one
// open, fstat, read and close. Absent when there is no such file, or when
// what is there is not a plain file (a FIFO would hold the door forever);
// unreadable when it cannot be read or is larger than any entry.
FileRead read_entry_file(const char* dir, const char* name, std::unique_ptr<unsigned char[]>& data,
                         size_t& size) {
    char path[PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/%c/%s", dir, name[0], name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return FileRead::absent;
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return FileRead::absent;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::absent;
    if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > kMaxEntry) return FileRead::unreadable;
    const size_t want = static_cast<size_t>(st.st_size);
    data = std::make_unique<unsigned char[]>(want);
    size = 0;
    while (size < want) {
        const ssize_t r = ::read(fd.get(), data.get() + size, want - size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        size += static_cast<size_t>(r);
    }
    return size == want ? FileRead::read : FileRead::unreadable;
}

// A name the library would take as a file's name in a folder: no '/',
// not starting with '.', not empty.
bool usable_name(const char* name) {
    return name != nullptr && name[0] != '\0' && name[0] != '.' &&
           std::strchr(name, '/') == nullptr;
}

// Finds the entry of `name` where the library looks, reads and parses it,
// and answers the folder it was found in. An entry that cannot be read or
// parsed is passed over, as the library passes over one it cannot read:
// unreadable when there was nothing else.
FileRead find_entry(const char* name, TermEntry& entry, std::string& folder) {
    if (!usable_name(name)) return FileRead::absent;
    // The folders in their order, each once. The environment is not
    // trusted when the program runs with privileges it was given.
    std::vector<std::string> dirs;
    auto add = [&dirs](std::string dir) {
        if (dir.empty()) return;
        for (const std::string& d : dirs)
            if (d == dir) return;
        dirs.push_back(std::move(dir));
    };
    if (const char* own = secure_getenv("TERMINFO"); own != nullptr) add(own);
    if (const char* home = secure_getenv("HOME"); home != nullptr)
        add(std::string(home) + "/.terminfo");  // an empty HOME is "/", as to the library
    if (const char* list = secure_getenv("TERMINFO_DIRS"); list != nullptr) {
        for (const char* p = list;; ++p) {
            const char* end = std::strchr(p, ':');
            const std::string dir = end != nullptr ? std::string(p, end) : std::string(p);
            add(dir.empty() ? terminfo_dirs()[0] : dir);
            if (end == nullptr) break;
            p = end;
        }
    }
    for (const char* dir : terminfo_dirs()) add(dir);
    bool passed_over = false;
    for (const std::string& dir : dirs) {
        std::unique_ptr<unsigned char[]> data;
        size_t size = 0;
        const FileRead got = read_entry_file(dir.c_str(), name, data, size);
        if (got == FileRead::absent) continue;
        if (got == FileRead::read && parse_term_entry(data.get(), size, entry)) {
            folder = dir;
            return FileRead::read;
        }
        passed_over = true;
    }
    return passed_over ? FileRead::unreadable : FileRead::absent;
}

// The caps of a parsed entry, as the library's answers would make them;
// other_form when a string with parameters needs the library's formatter.
EntryCaps caps_from_parsed(const TermEntry& e, int rows, int cols, TermCaps& caps) {
    if (e.generic || e.hardcopy) return EntryCaps::refused;
    std::array<std::string, TermEntry::kStrings> text;
    for (int i = 0; i < TermEntry::kStrings; ++i)
        if (e.has[i] && !strip_padding(e.str[i], text[i])) return EntryCaps::other_form;

    caps = TermCaps{};
    caps.enter = text[TermEntry::smcup];
    caps.leave = text[TermEntry::rmcup];
    caps.clear = text[TermEntry::clear];
    caps.plain = text[TermEntry::sgr0];
    caps.bold = text[TermEntry::bold];
    caps.blink = text[TermEntry::blink];
    caps.reverse = text[TermEntry::rev];
    caps.show_cursor = text[TermEntry::cnorm];
    caps.deferred_wrap = e.xenl;
    caps.wraps_at_margin = e.am;
    if (e.colors >= 8 && !text[TermEntry::setaf].empty() && !text[TermEntry::setab].empty()) {
        caps.colors = e.colors;
        for (int c = 0; c < 16 && c < e.colors; ++c) {
            if (!colour_from_text(text[TermEntry::setaf], '3', c, caps.fg[c]) ||
                !colour_from_text(text[TermEntry::setab], '4', c, caps.bg[c]))
                return EntryCaps::other_form;
        }
    }
    const bool can_move = e.has[TermEntry::cup];
    if (can_move && !usual_ansi_text(text[TermEntry::cup], 'H')) return EntryCaps::other_form;
    caps.ansi_moves = can_move;
    caps.move_cols = cols;
    caps.index = text[TermEntry::ind];
    if (!caps.index.empty() && e.has[TermEntry::csr]) {
        if (!usual_ansi_text(text[TermEntry::csr], 'r')) return EntryCaps::other_form;
        caps.scroll_region = true;
        caps.whole_region = "\x1b[r";
    }
    caps.bce = e.bce;
    caps.up = text[TermEntry::cuu1];
    if (!text[TermEntry::sc].empty() && !text[TermEntry::rc].empty()) {
        caps.save_at = text[TermEntry::sc];
        caps.restore_at = text[TermEntry::rc];
    }
    (void)rows;
    return can_move && !caps.clear.empty() ? EntryCaps::drawn : EntryCaps::cannot_draw;
}

// The strings of `term` from its entry, and the folder the entry was found in.
EntryCaps entry_caps(const char* term, int rows, int cols, TermCaps& caps, std::string& folder) {
    const char* name = term != nullptr ? term : std::getenv("TERM");
    TermEntry entry;
    switch (find_entry(name, entry, folder)) {
        case FileRead::absent:
            return EntryCaps::absent;
        case FileRead::unreadable:
            return EntryCaps::unreadable;
        case FileRead::read:
            break;
    }
    return caps_from_parsed(entry, rows, cols, caps);
}

// Sets an environment variable until the end of the scope, then puts back
// what was there.
class EnvFor {
  public:
    EnvFor(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvFor() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvFor(const EnvFor&) = delete;
    EnvFor& operator=(const EnvFor&) = delete;

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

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

const std::array<const char*, 3>& terminfo_dirs() {
    // Debian's build of the library (`infocmp -D`); /etc/terminfo, the
    // system folder, is where an empty folder of TERMINFO_DIRS points.
    static const std::array<const char*, 3> dirs = {"/etc/terminfo", "/lib/terminfo",
                                                    "/usr/share/terminfo"};
    return dirs;
}

bool parse_term_entry(const unsigned char* data, size_t size, TermEntry& parsed) {
    parsed = TermEntry{};
    TermEntry entry;
    if (data == nullptr || size < 12 || size > kMaxEntry) return false;
    const int magic = le16(data);
    if (magic != kMagicLegacy && magic != kMagicWide) return false;
    const size_t number_size = magic == kMagicWide ? 4 : 2;
    const int names = le16(data + 2), flags = le16(data + 4), numbers = le16(data + 6),
              strings = le16(data + 8), table = le16(data + 10);
    if (names < 1 || flags < 0 || numbers < 0 || strings < 0 || table < 0) return false;
    // No more strings than the library here knows of: it overruns its
    // tables on an entry with more (and an extended section). More flags
    // or numbers it reads safely, and so does the console.
    if (strings > STRCOUNT) return false;
    // Each count is below 32768 and the entry below 32 kB: no sum here
    // can overflow.
    size_t at = 12 + static_cast<size_t>(names);
    if (at > size || data[at - 1] != '\0') return false;
    const unsigned char* flag = data + at;
    at += static_cast<size_t>(flags);
    at += at % 2;  // numbers start on an even byte
    const unsigned char* number = data + at;
    at += static_cast<size_t>(numbers) * number_size;
    const unsigned char* offset = data + at;
    at += static_cast<size_t>(strings) * 2;
    const unsigned char* text = data + at;
    at += static_cast<size_t>(table);
    if (at > size || !extended_section_whole(data, size, at, number_size)) return false;

    // Every value, read or not, is one a compiler writes: true, false or
    // cancelled flags; numbers and offsets, absent (-1) or cancelled (-2).
    for (int i = 0; i < flags; ++i)
        if (flag[i] != 0 && flag[i] != 1 && flag[i] != 0xFE) return false;
    for (int i = 0; i < numbers; ++i) {
        const unsigned char* p = number + static_cast<size_t>(i) * number_size;
        if ((number_size == 4 ? le32(p) : le16(p)) < -2) return false;
    }
    for (int i = 0; i < strings; ++i) {
        const int off = le16(offset + 2 * i);
        if (off < -2 || off >= table) return false;
    }

    auto flag_at = [&](int i) { return i < flags && flag[i] == 1; };
    entry.am = flag_at(kBoolAm);
    entry.xenl = flag_at(kBoolXenl);
    entry.generic = flag_at(kBoolGn);
    entry.hardcopy = flag_at(kBoolHc);
    entry.bce = flag_at(kBoolBce);
    if (kNumColors < numbers) {
        const unsigned char* p = number + static_cast<size_t>(kNumColors) * number_size;
        const int colors = number_size == 4 ? le32(p) : le16(p);
        entry.colors = colors < 0 ? -1 : colors;
    }
    for (int i = 0; i < TermEntry::kStrings; ++i) {
        const int index = kStringIndex[i];
        if (index >= strings) continue;
        const int off = le16(offset + 2 * index);
        if (off < 0) continue;
        const void* end = std::memchr(text + off, '\0', static_cast<size_t>(table - off));
        if (end == nullptr) return false;
        entry.str[i].assign(reinterpret_cast<const char*>(text + off),
                            static_cast<const unsigned char*>(end) - (text + off));
        entry.has[i] = true;
    }
    parsed = std::move(entry);
    return true;
}

EntryCaps term_caps_from_entry(const char* term, int rows, int cols, TermCaps& caps) {
    std::string folder;
    return entry_caps(term, rows, cols, caps, folder);
}

bool load_term_caps_by_library(const char* term, int rows, int cols, TermCaps& caps) {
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

bool load_term_caps(const char* term, int fd, int rows, int cols, TermCaps& caps) {
    // The terminal itself is not asked anything: only its type's strings.
    (void)fd;
    std::string folder;
    switch (entry_caps(term, rows, cols, caps, folder)) {
        case EntryCaps::drawn:
            return true;
        case EntryCaps::cannot_draw:
            return false;
        case EntryCaps::absent:
        case EntryCaps::unreadable:
        case EntryCaps::refused:
            // Not in the database (none that can be read), or a type the
            // library would not set up either: the built-in description.
            builtin_term_caps(rows, cols, caps);
            return true;
        case EntryCaps::other_form:
            break;
    }
    // The library looks in $TERMINFO first: there it finds the entry just
    // read, and opens nothing the search passed over.
    const EnvFor own("TERMINFO", folder);
    return load_term_caps_by_library(term, rows, cols, caps);
}

}  // namespace pc::console
