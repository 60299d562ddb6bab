// The sysop's report lines: prefix, one line end, and no control sequence
// from a name ever reaching the terminal.
#include "platform/machine/report.h"

#include <gtest/gtest.h>

namespace {

struct LineCase {
    const char* text;
    const char* line;
};

TEST(ReportLine, PrefixLineEndAndSafeBytes) {
    const LineCase cases[] = {
        {"cannot open /x/gazetron.cfg: No such file or directory",
         "gazetron: cannot open /x/gazetron.cfg: No such file or directory\n"},
        {"ends in a line end\n", "gazetron: ends in a line end\n"},
        {"", "gazetron: \n"},
        // A file name with an escape sequence, a tab, a carriage return and DEL.
        {"cannot open /x/\x1b[2Jbad\tname\r\x7f", "gazetron: cannot open /x/?[2Jbad?name??\n"},
        {"two\nlines", "gazetron: two?lines\n"},
        // UTF-8 stays; a CP437 byte shows its glyph; a C1 control in UTF-8
        // form and a truncated or overlong sequence are CP437 bytes.
        {"caf\xc3\xa9", "gazetron: caf\xc3\xa9\n"},
        {"\xe2\x94\x80 \xf0\x9f\x98\x80", "gazetron: \xe2\x94\x80 \xf0\x9f\x98\x80\n"},
        {"CAF\x90", "gazetron: CAF\xc3\x89\n"},
        {"\xc2\x9b"
         "2J",
         "gazetron: \xe2\x94\xac\xc2\xa2"
         "2J\n"},
        {"\xe2\x94", "gazetron: \xce\x93\xc3\xb6\n"},
        {"\xc0\xaf", "gazetron: \xe2\x94\x94\xc2\xbb\n"},
    };
    for (const LineCase& c : cases) EXPECT_EQ(pc::report_line(c.text), c.line) << c.text;
}

// A terminal in the C locale gets no byte above 7Fh: the look-alikes of the
// PC's glyphs, '?' for a character the PC has none for.
TEST(ReportLine, InAsciiForATerminalThatTakesNothingElse) {
    const LineCase cases[] = {
        {"gazetron: caf\xc3\xa9\n", "gazetron: cafe\n"},
        {"gazetron: \xe2\x94\x80 \xf0\x9f\x98\x80\n", "gazetron: - ?\n"},
        {"gazetron: plain\n", "gazetron: plain\n"},
    };
    for (const LineCase& c : cases) EXPECT_EQ(pc::report_in_ascii(c.text), c.line) << c.text;
    EXPECT_EQ(pc::report_in_ascii(pc::report_line("CAF\x90")), "gazetron: CAFE\n");
}

}  // namespace
