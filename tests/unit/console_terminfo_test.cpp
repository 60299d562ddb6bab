// The terminal's capability strings: the forms recognised by their text
// against the terminfo database's own formatter.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace pc::console
