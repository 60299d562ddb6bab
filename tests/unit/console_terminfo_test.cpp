// The terminal's capability strings: the forms recognised by their text
// against the terminfo database's own formatter, and the console's own
// reading of compiled entries against the terminfo library's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/console/terminfo.h"

// Last: these define macros with everyday names (clear, lines, columns...).
#include <curses.h>
#include <term.h>

namespace pc::console {
namespace {

// The capabilities whose text is recognised (the usual ANSI forms of cup,
// csr, setaf and setab) give what the database's own formatter gives, for
// every type of the database here that has them.
TEST(TerminfoTest, CapabilitiesKnownByTheirTextAreWhatTheFormatterGives) {
    const char* const types[] = {"ansi",   "linux",           "rxvt",   "rxvt-unicode-256color",
                                 "screen", "screen-256color", "tmux",   "tmux-256color",
                                 "xterm",  "xterm-256color",  "vt100",  "Eterm",
                                 "cygwin", "mach-color",      "pcansi", "putty"};
    auto formatted = [](const char* name, int a, int b) -> std::string {
        char* str = tigetstr(name);
        if (str == nullptr || str == reinterpret_cast<char*>(-1)) return {};
        std::string out = tiparm(str, a, b);
        for (size_t at; (at = out.find("$<")) != std::string::npos;)
            out.erase(at, out.find('>', at) - at + 1);
        return out;
    };
    int tried = 0;
    for (const char* type : types) {
        SCOPED_TRACE(type);
        TermCaps caps;
        if (!load_term_caps(type, -1, kRows, kCols, caps) || caps.builtin) continue;
        int err = 0;
        ASSERT_EQ(setupterm(type, -1, &err), OK);
        ++tried;
        for (int c = 0; c < 16 && c < caps.colors; ++c) {
            EXPECT_EQ(caps.fg[c], formatted("setaf", c, 0)) << c;
            EXPECT_EQ(caps.bg[c], formatted("setab", c, 0)) << c;
        }
        for (int row : {0, 9, 10, 24}) {
            for (int col : {0, 9, 79}) {
                std::string move;
                append_move(caps, row, col, move);
                EXPECT_EQ(move, formatted("cup", row, col)) << row << "," << col;
                if (caps.scroll_region) {
                    std::string region;
                    append_scroll_region(row, col % kRows, region);
                    EXPECT_EQ(region, formatted("csr", row, col % kRows));
                }
            }
        }
        del_curterm(cur_term);
    }
    EXPECT_GE(tried, 3);  // xterm, linux and screen come with every Debian
}

// Every field of `caps`, readably, so that two of them compare in one
// line and a difference shows where it is.
std::string describe(const TermCaps& caps) {
    auto esc = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                out += hex;
            }
        }
        return out;
    };
    std::string d = "enter=" + esc(caps.enter) + " leave=" + esc(caps.leave) +
                    " clear=" + esc(caps.clear) + " plain=" + esc(caps.plain) +
                    " bold=" + esc(caps.bold) + " blink=" + esc(caps.blink) +
                    " reverse=" + esc(caps.reverse) + " cnorm=" + esc(caps.show_cursor) +
                    " colors=" + std::to_string(caps.colors);
    for (int c = 0; c < 16; ++c) d += " fg" + std::to_string(c) + "=" + esc(caps.fg[c]);
    for (int c = 0; c < 16; ++c) d += " bg" + std::to_string(c) + "=" + esc(caps.bg[c]);
    d += " builtin=" + std::to_string(caps.builtin) +
         " xenl=" + std::to_string(caps.deferred_wrap) +
         " am=" + std::to_string(caps.wraps_at_margin) +
         " ansi_moves=" + std::to_string(caps.ansi_moves) +
         " move_cols=" + std::to_string(caps.move_cols) +
         " moves=" + std::to_string(caps.moves.size());
    for (const std::string& m : caps.moves) d += "," + esc(m);
    d += " region=" + std::to_string(caps.scroll_region) + " index=" + esc(caps.index) +
         " bce=" + std::to_string(caps.bce) + " whole=" + esc(caps.whole_region) +
         " up=" + esc(caps.up) + " sc=" + esc(caps.save_at) + " rc=" + esc(caps.restore_at);
    return d;
}

std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Every type of the database here, by name, each once.
std::set<std::string> installed_types() {
    std::set<std::string> names;
    for (const char* dir : terminfo_dirs()) {
        std::error_code ec;
        for (const auto& letter : std::filesystem::directory_iterator(dir, ec)) {
            if (!letter.is_directory()) continue;
            for (const auto& file : std::filesystem::directory_iterator(letter.path(), ec))
                names.insert(file.path().filename().string());
        }
    }
    return names;
}

// Sets environment variables for a test's lifetime (null: unset), and puts
// back what was there.
class Env {
  public:
    void set(const char* name, const char* value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name);
            saved_[name] = old != nullptr ? std::make_pair(true, std::string(old))
                                          : std::make_pair(false, std::string());
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        for (const auto& [name, old] : saved_) {
            if (old.first)
                setenv(name.c_str(), old.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// A scratch folder with entries compiled by tic from terminfo source.
class TerminfoFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gazetron-terminfo-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Compiles `source` into the database folder `db` under the scratch
    // folder; answers the folder's path.
    std::string compile(const std::string& db, const std::string& source) {
        const std::string folder = dir_ + "/" + db;
        std::filesystem::create_directories(folder);
        const std::string src = dir_ + "/entry.src";
        std::ofstream(src) << source;
        const std::string command = "tic -x -o '" + folder + "' '" + src + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return folder;
    }
    std::string dir_;
};

// The strings the console reads from every entry installed here are what
// the terminfo library gives: the everyday types without it, a type with
// strings in another form (vt52's cursor moves) by asking it. The tests'
// set-up installs ncurses-term, so that this covers the two thousand and
// more types Debian ships (the *-direct colours among them), not only the
// few every system has.
TEST(TerminfoTest, EveryInstalledTypeReadsAsTheLibraryGivesIt) {
    const std::set<std::string> everyday = {
        "xterm-256color", "screen-256color", "tmux-256color", "linux",
        "vt100",          "xterm",           "screen",        "rxvt-unicode-256color"};
    std::map<EntryCaps, int> answers;
    const std::set<std::string> types = installed_types();
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        TermCaps mine, library;
        const EntryCaps got = term_caps_from_entry(type.c_str(), kRows, kCols, mine);
        ++answers[got];
        const bool library_draws = load_term_caps_by_library(type.c_str(), kRows, kCols, library);
        if (everyday.count(type) != 0) {
            EXPECT_EQ(got, EntryCaps::drawn);
        }
        switch (got) {
            case EntryCaps::drawn:
                EXPECT_TRUE(library_draws);
                EXPECT_EQ(describe(mine), describe(library));
                break;
            case EntryCaps::cannot_draw:
                EXPECT_FALSE(library_draws);
                break;
            case EntryCaps::refused:
                EXPECT_TRUE(library.builtin);
                break;
            case EntryCaps::other_form: {
                // What the door then draws with is the library's answer.
                TermCaps drawn;
                EXPECT_EQ(load_term_caps(type.c_str(), -1, kRows, kCols, drawn), library_draws);
                EXPECT_EQ(describe(drawn), describe(library));
                break;
            }
            case EntryCaps::absent:
            case EntryCaps::unreadable:
                ADD_FAILURE() << "an installed entry was not read";
                break;
        }
    }
    EXPECT_GE(answers[EntryCaps::drawn], 3);  // xterm, linux and screen come with every Debian
    if (types.count("vt52") != 0) {
        TermCaps caps;
        EXPECT_EQ(term_caps_from_entry("vt52", kRows, kCols, caps), EntryCaps::other_form);
    }
    if (types.count("dumb") != 0) {
        TermCaps caps;
        EXPECT_EQ(term_caps_from_entry("dumb", kRows, kCols, caps), EntryCaps::cannot_draw);
    }
}

// The folders the console searches are those the library was built with.
TEST(TerminfoTest, BuiltInFoldersAreTheLibrarys) {
    FILE* out = popen("infocmp -D", "r");
    ASSERT_NE(out, nullptr);
    std::vector<std::string> listed;
    char line[4096];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string dir = line;
        while (!dir.empty() && dir.back() == '\n') dir.pop_back();
        listed.push_back(dir);
    }
    ASSERT_EQ(pclose(out), 0);
    const std::vector<std::string> mine(terminfo_dirs().begin(), terminfo_dirs().end());
    EXPECT_EQ(mine, listed);
}

// An entry is looked for in the library's order: $TERMINFO, then
// $HOME/.terminfo, then $TERMINFO_DIRS (an empty folder there being the
// system one, /etc/terminfo, not the whole list), then the built-in list.
// Each set-up is checked against the library itself.
TEST_F(TerminfoFiles, FoldersAreSearchedInTheLibrarysOrder) {
    // The same name in every folder, each with its own clear string; an
    // "xterm" that stands before or after the system's.
    auto entry = [](const std::string& name, const std::string& clear) {
        return name + "|test entry,\n\tam, cols#80, lines#24,\n\tclear=" + clear +
               ", cup=\\E[%i%p1%d;%p2%dH,\n";
    };
    const std::string own = compile("own", entry("gzt-order", "\\E[own"));
    compile("home/.terminfo", entry("gzt-order", "\\E[home"));
    const std::string first = compile("first", entry("gzt-order", "\\E[first"));
    const std::string second =
        compile("second", entry("gzt-order", "\\E[second") + entry("xterm", "\\E[second"));
    const std::string home = dir_ + "/home";
    const std::string dirs = first + ":" + second;
    const std::string system_then_second = ":" + second;
    const std::string second_then_system = second + ":";
    struct Case {
        const char* terminfo;
        const char* home;
        const char* dirs;
        const char* type;
        const char* clear;  // what both must find
    };
    const Case cases[] = {
        {own.c_str(), home.c_str(), dirs.c_str(), "gzt-order", "\x1b[own"},
        {nullptr, home.c_str(), dirs.c_str(), "gzt-order", "\x1b[home"},
        {"", home.c_str(), dirs.c_str(), "gzt-order", "\x1b[home"},
        {nullptr, nullptr, dirs.c_str(), "gzt-order", "\x1b[first"},
        {nullptr, "/nonexistent", second.c_str(), "gzt-order", "\x1b[second"},
        {nullptr, nullptr, second_then_system.c_str(), "xterm", "\x1b[second"},
        // The empty folder is /etc/terminfo alone: Debian's xterm lives in
        // /lib/terminfo, which comes after the second folder.
        {nullptr, nullptr, system_then_second.c_str(), "xterm", "\x1b[second"},
        {nullptr, nullptr, nullptr, "gzt-order", nullptr},
    };
    // A host with an xterm of its own in /etc/terminfo cannot tell those
    // two apart.
    const bool system_xterm = std::filesystem::exists("/etc/terminfo/x/xterm");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminfo ? c.terminfo : "-") + " " + (c.home ? c.home : "-") +
                     " " + (c.dirs ? c.dirs : "-") + " " + c.type);
        if (system_xterm && std::string(c.type) == "xterm") continue;
        Env env;
        env.set("TERMINFO", c.terminfo);
        env.set("HOME", c.home);
        env.set("TERMINFO_DIRS", c.dirs);
        TermCaps mine, library;
        const EntryCaps got = term_caps_from_entry(c.type, kRows, kCols, mine);
        load_term_caps_by_library(c.type, kRows, kCols, library);
        if (c.clear == nullptr) {
            EXPECT_EQ(got, EntryCaps::absent);
            EXPECT_TRUE(library.builtin);
        } else {
            EXPECT_EQ(got, EntryCaps::drawn);
            EXPECT_EQ(mine.clear, c.clear);
            EXPECT_EQ(library.clear, c.clear);
        }
    }
}

// A type's name is never made into a path that leaves the folder, and a
// FIFO in an entry's place does not hold the door: the search goes on.
TEST_F(TerminfoFiles, NamesAndFilesThatAreNoEntriesAreNotRead) {
    const std::string outside =
        compile("x", "gzt-out|test entry,\n\tclear=\\E[out, cup=\\E[%i%p1%d;%p2%dH,\n");
    const std::string db = dir_ + "/db";
    std::filesystem::create_directories(db + "/g");
    ASSERT_EQ(mkfifo((db + "/g/gzt-fifo").c_str(), 0600), 0);
    const std::string later =
        compile("later", "gzt-fifo|test entry,\n\tclear=\\E[later, cup=\\E[%i%p1%d;%p2%dH,\n");
    Env env;
    env.set("TERMINFO", db.c_str());
    env.set("TERMINFO_DIRS", later.c_str());
    for (std::string name : {"../x/g/gzt-out", "g/../../x/g/gzt-out", ".", "..", ""}) {
        SCOPED_TRACE(name);
        TermCaps caps;
        EXPECT_EQ(term_caps_from_entry(name.c_str(), kRows, kCols, caps), EntryCaps::absent);
        EXPECT_TRUE(load_term_caps(name.c_str(), -1, kRows, kCols, caps));
        EXPECT_TRUE(caps.builtin);
    }
    TermCaps caps;
    EXPECT_EQ(term_caps_from_entry("gzt-fifo", kRows, kCols, caps), EntryCaps::drawn);
    EXPECT_EQ(caps.clear, "\x1b[later");
}

// Entries the library refuses to set up (generic and hard-copy types) get
// the built-in description, as from the library; a cursor move in a form
// the console does not know by its text is the library's.
TEST_F(TerminfoFiles, RefusedTypesAndOtherFormsAreAsFromTheLibrary) {
    const std::string db =
        compile("db",
                "gzt-generic|test entry,\n\tgn, clear=\\E[H, cup=\\E[%i%p1%d;%p2%dH,\n"
                "gzt-paper|test entry,\n\thc, clear=\\E[H, cup=\\E[%i%p1%d;%p2%dH,\n"
                "gzt-adm|test entry,\n\tam, clear=^Z$<1>, ind=^J,\n"
                "\tcup=\\E=%p1%{32}%+%c%p2%{32}%+%c, csr=\\E[%i%p1%d;%p2%dr,\n"
                "gzt-padded|test entry,\n\tclear=\\E[H\\E[2J$<50>, ind=^J,\n"
                "\tcup=\\E[%i%p1%d;%p2%dH$<5>, csr=\\E[%i%p1%d;%p2%dr$<2/>,\n"
                "\tcolors#16, setaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm,\n");
    Env env;
    env.set("TERMINFO", db.c_str());
    struct Case {
        const char* type;
        EntryCaps got;
    };
    for (const Case& c :
         {Case{"gzt-generic", EntryCaps::refused}, Case{"gzt-paper", EntryCaps::refused},
          Case{"gzt-adm", EntryCaps::other_form}, Case{"gzt-padded", EntryCaps::drawn}}) {
        SCOPED_TRACE(c.type);
        TermCaps mine, drawn, library;
        EXPECT_EQ(term_caps_from_entry(c.type, kRows, kCols, mine), c.got);
        const bool library_draws = load_term_caps_by_library(c.type, kRows, kCols, library);
        EXPECT_EQ(load_term_caps(c.type, -1, kRows, kCols, drawn), library_draws);
        EXPECT_EQ(describe(drawn), describe(library));
    }
}

// When a type's strings need the library's formatter, the library reads
// the very entry the console found: what the search passed over (a FIFO,
// which would hold the library forever; an entry with more capabilities
// than the library's tables hold, which it overruns) is never its to open.
TEST_F(TerminfoFiles, TheLibraryReadsOnlyTheEntryTheConsoleFound) {
    const std::string adm = "|test entry,\n\tam, ind=^J, cup=\\E=%p1%{32}%+%c%p2%{32}%+%c,\n";
    const std::string db = compile("db", "gzt-big" + adm + "\tclear=\\E[big, XT,\n");
    std::filesystem::create_directories(db + "/g");
    ASSERT_EQ(mkfifo((db + "/g/gzt-fifo").c_str(), 0600), 0);
    // More string offsets than there are standard strings, all absent, ahead
    // of the extended section.
    const std::string big = db + "/g/gzt-big";
    std::string bytes = slurp(big);
    ASSERT_GT(bytes.size(), 12u);
    auto get16 = [&bytes](size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                           << 8;
    };
    const int names = get16(2), flags = get16(4), numbers = get16(6), strings = get16(8);
    size_t table_at = 12 + static_cast<size_t>(names + flags);
    table_at += table_at % 2;
    table_at += static_cast<size_t>(numbers) * (bytes[0] == 0x1E ? 4 : 2) +
                static_cast<size_t>(strings) * 2;
    const int more = STRCOUNT + 1 - strings;
    bytes.insert(table_at, static_cast<size_t>(more) * 2, '\xFF');
    bytes[8] = static_cast<char>((strings + more) & 0xFF);
    bytes[9] = static_cast<char>((strings + more) >> 8);
    std::ofstream(big, std::ios::binary | std::ios::trunc) << bytes;
    const std::string later = compile("later", "gzt-fifo" + adm + "\tclear=\\E[later,\n" +
                                                   "gzt-big" + adm + "\tclear=\\E[later,\n");
    Env env;
    env.set("TERMINFO", db.c_str());
    env.set("TERMINFO_DIRS", later.c_str());
    for (const char* type : {"gzt-fifo", "gzt-big"}) {
        SCOPED_TRACE(type);
        TermCaps caps;
        EXPECT_TRUE(load_term_caps(type, -1, kRows, kCols, caps));
        EXPECT_EQ(caps.clear, "\x1b[later");
        EXPECT_FALSE(caps.builtin);
        EXPECT_EQ(caps.moves.size(), static_cast<size_t>(kRows * kCols));
    }
}

// A compiled entry that is cut short or holds values no compiler writes is
// refused, and nothing past its end is read (the sanitizer builds see to
// that); an entry cut before its extended section's header still reads
// the same. An extended section with a string that does not end is
// refused: the library would read past it. Both formats, from real
// entries.
TEST(TerminfoTest, BrokenEntriesAreRefusedWithoutReadingPastTheEnd) {
    int formats = 0;
    for (const char* type : {"xterm-256color", "linux"}) {
        std::string file;
        for (const char* dir : terminfo_dirs()) {
            file = slurp(std::string(dir) + "/" + type[0] + "/" + type);
            if (!file.empty()) break;
        }
        if (file.empty()) continue;
        SCOPED_TRACE(type);
        ++formats;
        std::vector<unsigned char> bytes(file.begin(), file.end());
        TermEntry whole;
        ASSERT_TRUE(parse_term_entry(bytes.data(), bytes.size(), whole));
        EXPECT_TRUE(whole.has[TermEntry::cup]);
        int refused = 0;
        for (size_t n = 0; n < bytes.size(); ++n) {
            // A copy of exactly n bytes, so that a read past it is caught.
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n == 0 ? 1 : n]);
            std::copy(bytes.begin(), bytes.begin() + static_cast<long>(n), cut.get());
            TermEntry entry;
            if (!parse_term_entry(cut.get(), n, entry)) {
                ++refused;
                EXPECT_EQ(entry.has, TermEntry{}.has) << n;  // nothing half-read is kept
                continue;
            }
            EXPECT_EQ(entry.str, whole.str) << n;
            EXPECT_EQ(entry.colors, whole.colors) << n;
        }
        EXPECT_GT(refused, 12);

        // One change each to a sound entry: header counts, flags, offsets,
        // the string table's end.
        auto put16 = [](std::vector<unsigned char>& b, size_t at, int v) {
            b[at] = static_cast<unsigned char>(v & 0xFF);
            b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        };
        const int names = bytes[2] | bytes[3] << 8, flags = bytes[4] | bytes[5] << 8;
        const int numbers = bytes[6] | bytes[7] << 8, strings = bytes[8] | bytes[9] << 8;
        const int table = bytes[10] | bytes[11] << 8;
        const size_t number_size = bytes[1] == 2 ? 4 : 2;
        size_t offsets = 12 + static_cast<size_t>(names + flags);
        offsets += offsets % 2;
        offsets += static_cast<size_t>(numbers) * number_size;
        const size_t table_at = offsets + static_cast<size_t>(strings) * 2;
        // The extended section's string table ends the file.
        size_t extended_at = table_at + static_cast<size_t>(table);
        extended_at += extended_at % 2;
        ASSERT_LT(extended_at + 10, bytes.size());
        const size_t extended_table =
            bytes.size() -
            static_cast<size_t>(bytes[extended_at + 8] | bytes[extended_at + 9] << 8);
        const int extended_flags = bytes[extended_at] | bytes[extended_at + 1] << 8;
        const int extended_numbers = bytes[extended_at + 2] | bytes[extended_at + 3] << 8;
        const int extended_strings = bytes[extended_at + 4] | bytes[extended_at + 5] << 8;
        size_t values_at = extended_at + 10 + static_cast<size_t>(extended_flags);
        values_at += values_at % 2;
        values_at += static_cast<size_t>(extended_numbers) * number_size;
        struct Change {
            const char* what;
            std::function<void(std::vector<unsigned char>&)> make;
        };
        const Change changes[] = {
            {"magic", [](auto& b) { b[0] = 0x1B; }},
            {"names count negative", [&](auto& b) { put16(b, 2, -5); }},
            {"string count past the end", [&](auto& b) { put16(b, 8, 30000); }},
            {"table size past the end", [&](auto& b) { put16(b, 10, table + 4000); }},
            {"a flag of 7", [&](auto& b) { b[12 + static_cast<size_t>(names) + 1] = 7; }},
            {"names without their end",
             [&](auto& b) { b[12 + static_cast<size_t>(names) - 1] = 'x'; }},
            {"cup's offset past the table", [&](auto& b) { put16(b, offsets + 2 * 10, table); }},
            {"an offset of -3", [&](auto& b) { put16(b, offsets + 2 * 3, -3); }},
            {"cup running past the table's end",
             [&](auto& b) {
                 put16(b, offsets + 2 * 10, table - 1);
                 b[table_at + static_cast<size_t>(table) - 1] = 'x';
             }},
            {"the extended table's last end", [&](auto& b) { b.back() = 'x'; }},
            {"the last extended name past the table",
             [&](auto& b) { put16(b, extended_table - 2, 30000); }},
            {"the extended table past the end", [&](auto& b) { b.pop_back(); }},
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            std::vector<unsigned char> b = bytes;
            change.make(b);
            TermEntry entry;
            EXPECT_FALSE(parse_term_entry(b.data(), b.size(), entry));
            EXPECT_EQ(entry.has, TermEntry{}.has);
        }
        // The extended names start where the values' lengths add up to:
        // with each of xterm's many values made its longest, past the table.
        if (extended_strings > 8) {
            std::vector<unsigned char> b = bytes;
            int longest = 0;
            size_t length = 0;
            for (int i = 0; i < extended_strings; ++i) {
                const int off = b[values_at + 2 * i] | b[values_at + 2 * i + 1] << 8;
                if (off >= 0x8000) continue;  // absent or cancelled
                const char* text = reinterpret_cast<const char*>(&b[extended_table + off]);
                if (std::strlen(text) > length) {
                    length = std::strlen(text);
                    longest = off;
                }
            }
            for (int i = 0; i < extended_strings; ++i)
                if ((b[values_at + 2 * i + 1] & 0x80) == 0)
                    put16(b, values_at + 2 * static_cast<size_t>(i), longest);
            TermEntry entry;
            EXPECT_FALSE(parse_term_entry(b.data(), b.size(), entry));
        }
    }
    EXPECT_EQ(formats, 2);
}

}  // namespace
}  // namespace pc::console
