// The configuration file as the door reads it at start-up.
#include <gtest/gtest.h>

#include <cstdio>

#include "door/files/files.h"
#include "door/state.h"
#include "harness.h"

namespace {

// The news item table as text: count, flag, then "title|pause" per slot in
// use or written.
std::string table() {
    std::string t = "count=" + std::to_string(numoptions) + " flag=[" + flag + "]";
    for (int i = 0; i < MAXOPTIONS; i++)
        if (options[i][0] != '\0' || tmslp[i] != 0)
            t += ' ' + std::to_string(i) + ":[" + options[i] + "]" + std::to_string(tmslp[i]);
    return t;
}

std::string read_table(const std::string& cfg) {
    scenario::Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = cfg;
    s.program = [] { GETOPTIONS(); };
    s.probe = table;
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    return r.probe;
}

struct Case {
    const char* name;
    std::string cfg;
    std::string table;
};

}  // namespace

TEST(Config, Table) {
    const std::string long_title(100, 'T');
    const Case cases[] = {
        {"worked example, CR LF",
         "3\r\nB4\r\nClub meeting moved to Friday\r\n10\r\nNew upload areas are open\r\n5\r\n"
         "Rules update\r\n0\r\n",
         "count=3 flag=[B4\n] 0:[Club meeting moved to Friday\n]10 1:[New upload areas are "
         "open\n]5 2:[Rules update\n]0"},
        {"worked example, LF",
         "3\nB4\nClub meeting moved to Friday\n10\nNew upload areas are open\n5\nRules update\n0\n",
         "count=3 flag=[B4\n] 0:[Club meeting moved to Friday\n]10 1:[New upload areas are "
         "open\n]5 2:[Rules update\n]0"},
        {"empty file", "", "count=0 flag=[]"},
        {"count only, no line end", "2", "count=2 flag=[]"},
        {"count 0 with more lines", "0\nA1\nTitle\n5\n", "count=0 flag=[A1\n]"},
        {"pairs beyond the count are not read", "1\nA1\nOne\n1\nTwo\n2\n",
         "count=1 flag=[A1\n] 0:[One\n]1"},
        {"fewer pairs than the count", "4\nA1\nOne\n1\nTwo\n2\n",
         "count=4 flag=[A1\n] 0:[One\n]1 1:[Two\n]2"},
        {"title without its pause", "2\nA1\nOne\n", "count=2 flag=[A1\n] 0:[One\n]0"},
        {"numbers as text-to-long reads them", "2 items\nb3\nOne\n15 seconds\nTwo\n-\n",
         "count=2 flag=[b3\n] 0:[One\n]15 1:[Two\n]0"},
        {"non-numeric count", "none\nA1\nOne\n1\n", "count=0 flag=[A1\n]"},
        {"count above 9 reads as 9", "12\nA1\n", "count=9 flag=[A1\n]"},
        {"negative count", "-3\nA1\nOne\n1\n", "count=0 flag=[A1\n]"},
        {"last title without line feed", "1\nA1\nOne", "count=1 flag=[A1\n] 0:[One]0"},
        {"Ctrl-Z ends the file", "2\nA1\nOne\n1\x1aTwo\n2\n", "count=2 flag=[A1\n] 0:[One\n]1"},
        {"over-long title is cut and the next line keeps its meaning",
         "1\nA1\n" + long_title + "\n7\n",
         "count=1 flag=[A1\n] 0:[" + std::string(78, 'T') + "\n]7"},
        {"over-long flag line", "1\n" + std::string(90, 'A') + "\nOne\n3\n",
         "count=1 flag=[" + std::string(78, 'A') + "\n] 0:[One\n]3"},
        {"78 characters and the line feed fit exactly", "1\nA1\n" + std::string(78, 'y') + "\n4\n",
         "count=1 flag=[A1\n] 0:[" + std::string(78, 'y') + "\n]4"},
        {"79 characters and the line feed are one too many",
         "1\nA1\n" + std::string(79, 'y') + "\n4\n",
         "count=1 flag=[A1\n] 0:[" + std::string(78, 'y') + "\n]4"},
        {"a zero byte inside an over-long line does not split it",
         std::string("2\nA1\nAB") + '\0' + std::string(100, 'x') + "\n5\nTwo\n6\n",
         "count=2 flag=[A1\n] 0:[AB]5 1:[Two\n]6"},
        {"79 characters without line feed at the end are kept", "1\nA1\n" + std::string(79, 'x'),
         "count=1 flag=[A1\n] 0:[" + std::string(79, 'x') + "]0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_table(c.cfg), c.table);
    }
}

TEST(Config, BinaryJunkNeverOverrunsOrHangs) {
    std::string junk;
    for (int i = 0; i < 5000; i++) junk += static_cast<char>((i * 37 + 11) % 256);
    std::string t = read_table("9\n" + junk);
    EXPECT_EQ(t.rfind("count=9", 0), 0u);
    // NUL bytes end a line's text early, and 0x1A ends the file; what was
    // read fits its slots whatever it is.
    EXPECT_LT(t.size(), 9u * 100 + 200);
}
