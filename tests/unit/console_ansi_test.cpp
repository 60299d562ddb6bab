// ANSI parser (syntax) and ANSI.SYS (meaning on the screen model).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ansi/ansi_parser.h"
#include "platform/console/ansisys.h"

namespace pc::console {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Writes the parser's events as one line of text each; adjacent print runs
// are joined, since where a run breaks is not part of the syntax.
class Recorder : public ansi::AnsiHandler {
  public:
    std::vector<std::string> events;

    void print(std::span<const uint8_t> run) override {
        std::string text(run.begin(), run.end());
        if (!events.empty() && events.back().rfind("print ", 0) == 0) {
            events.back() += text;
        } else {
            events.push_back("print " + text);
        }
    }
    void execute(uint8_t c) override { events.push_back("exec " + std::to_string(c)); }
    void csi_dispatch(const ansi::CsiSequence& seq) override {
        std::string e = "csi ";
        if (seq.marker) e += static_cast<char>(seq.marker);
        for (int i = 0; i < seq.count; ++i) {
            if (i) e += ';';
            e += seq.params[i] == ansi::kMissing ? std::string("_") : std::to_string(seq.params[i]);
        }
        for (int i = 0; i < seq.intermediate_count; ++i)
            e += static_cast<char>(seq.intermediates[i]);
        e += static_cast<char>(seq.final);
        if (seq.discard) e += " discard";
        events.push_back(e);
    }
    void esc_dispatch(const ansi::EscSequence& seq) override {
        std::string e = "esc ";
        for (int i = 0; i < seq.intermediate_count; ++i)
            e += static_cast<char>(seq.intermediates[i]);
        e += static_cast<char>(seq.final);
        events.push_back(e);
    }
};

std::vector<std::string> parse(const std::vector<std::string>& chunks) {
    Recorder r;
    ansi::AnsiParser p(r);
    for (const std::string& c : chunks) p.feed(bytes_of(c));
    return r.events;
}

using Events = std::vector<std::string>;

TEST(AnsiParserTest, EventsOfSequences) {
    struct Case {
        std::string in;
        Events out;
    };
    const Case cases[] = {
        {"ab\x1b[1;31mc", {"print ab", "csi 1;31m", "print c"}},
        {"\x1b[m", {"csi m"}},       // no parameter at all
        {"\x1b[0m", {"csi 0m"}},     // an explicit 0
        {"\x1b[;5H", {"csi _;5H"}},  // missing kept apart from 0
        {"\x1b[5;H", {"csi 5;_H"}},
        {"\x1b[?7l", {"csi ?7l"}},               // private marker
        {"\x1b[1 q", {"csi 1 q"}},               // intermediate
        {"\x1b[99999999C", {"csi 65535C"}},      // values saturate
        {"\x1b[1\r5A", {"exec 13", "csi 15A"}},  // C0 inside acts, sequence goes on
        {"\x1b[12\x18x", {"print x"}},           // CAN aborts silently
        {"\x1b[12\x1ax", {"print x"}},           // SUB as well
        {"\x18", {"exec 24"}},                   // but in text it is a control
        {"\x1b[1;\x1b[2J", {"csi 2J"}},          // ESC starts over
        {"\x1b[1:2m.", {"print ."}},             // sub-parameters: ignored whole
        {"\x1b[1?m.", {"print ."}},              // marker out of place: ignored
        {"\0337\x1b(B", {"esc 7", "esc (B"}},
        {"\x1b[2\xb0Z", {"print \xb0Z"}},                          // CP437 text ends a sequence
        {"\xc9\xcd\xbb\x9b\x84", {"print \xc9\xcd\xbb\x9b\x84"}},  // never C1, never UTF-8
        {"x\x7f\x1b[\1775C", {"print x\x7f", "csi 5C"}},  // DEL: glyph in text, ignored inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(parse({c.in}), c.out);
    }
}

TEST(AnsiParserTest, SequenceSplitAtEveryPointGivesTheSameEvents) {
    const std::string text = "A\x1b[1;33;44mB\x1b[?7hC\x1b[12;40HD\x1b(0E\x1b[2J\xb3";
    const Events whole = parse({text});
    ASSERT_EQ(whole.size(), 11u);
    for (size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parse({text.substr(0, cut), text.substr(cut)}), whole);
    }
    std::vector<std::string> bytes;
    for (char c : text) bytes.push_back(std::string(1, c));
    EXPECT_EQ(parse(bytes), whole);
}

TEST(AnsiParserTest, OverflowSetsDiscardAndNeverOverruns) {
    std::string many = "\x1b[";
    for (int i = 0; i < 40; ++i) many += "1;";
    many += "2H";
    Events ev = parse({many, "ok"});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[0].find(" discard"), std::string::npos);
    EXPECT_EQ(ev[1], "print ok");
    // Exactly kMaxParams parameters still fit.
    std::string full = "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m";
    EXPECT_EQ(parse({full}), Events{"csi 1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m"});
    EXPECT_EQ(parse({"\x1b[1 !\"#q"}), Events{"csi 1 !q discard"});
}

// ---- ANSI.SYS ----

struct AnsiSysTest : testing::Test {
    Screen screen;
    AnsiSys ansi{screen};

    void write(const std::string& s) { ansi.write(bytes_of(s)); }
    int row() const { return screen.row(); }
    int col() const { return screen.col(); }
};

TEST_F(AnsiSysTest, CursorMovesAreClampedAndCountMissingOrZeroAsOne) {
    struct Case {
        std::string in;
        int row, col;
    };
    const Case cases[] = {
        {"\x1b[10;20H", 9, 19},
        {"\x1b[H", 0, 0},
        {"\x1b[;7H", 0, 6},
        {"\x1b[0;0f", 0, 0},
        {"\x1b[99;999H", 24, 79},
        {"\x1b[5;5H\x1b[A", 3, 4},
        {"\x1b[5;5H\x1b[0A", 3, 4},
        {"\x1b[5;5H\x1b[3B", 7, 4},
        {"\x1b[5;5H\x1b[2C", 4, 6},
        {"\x1b[5;5H\x1b[D", 4, 3},
        {"\x1b[5;5H\x1b[60A", 0, 4},
        {"\x1b[5;5H\x1b[60B", 24, 4},
        {"\x1b[5;5H\x1b[200C", 4, 79},
        {"\x1b[5;5H\x1b[200D", 4, 0},
        {"\x1b[3;3H\x1b[s\x1b[20;20H\x1b[u", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        write(c.in);
        EXPECT_EQ(row(), c.row);
        EXPECT_EQ(col(), c.col);
    }
}

TEST_F(AnsiSysTest, ClearScreenUsesTheCurrentAttributeAndHomes) {
    write("hello\x1b[12;30Hworld\x1b[1;37;44m\x1b[2J");
    EXPECT_EQ(row(), 0);
    EXPECT_EQ(col(), 0);
    for (int r : {0, 11, 24}) {
        EXPECT_EQ(screen.row_text(r), std::string(kCols, ' '));
        EXPECT_EQ(screen.at(r, 40).attr, 0x1F);
    }
}

TEST_F(AnsiSysTest, EraseToEndAndStart) {
    std::string line(kCols, 'x');
    for (int r = 0; r < 3; ++r) write(std::string("\x1b[") + std::to_string(r + 1) + "H" + line);
    write("\x1b[2;10H\x1b[K");  // row 1 from column 9 on
    EXPECT_EQ(screen.row_text(1), std::string(9, 'x') + std::string(71, ' '));
    write("\x1b[1;5H\x1b[1K");  // row 0 up to and with column 4
    EXPECT_EQ(screen.row_text(0), std::string(5, ' ') + std::string(75, 'x'));
    write("\x1b[3;40H\x1b[2K");
    EXPECT_EQ(screen.row_text(2), std::string(kCols, ' '));
    EXPECT_EQ(col(), 39);                            // erasing a line leaves the cursor where it is
    write("\x1b[1;1Hab\x1b[2;1Hcd\x1b[1;2H\x1b[J");  // 0J: from the cursor to the end
    EXPECT_EQ(screen.row_text(0).substr(0, 3), "a  ");
    EXPECT_EQ(screen.row_text(1), std::string(kCols, ' '));
}

TEST_F(AnsiSysTest, GraphicsRenditionToPcAttribute) {
    struct Case {
        std::string sgr;
        uint8_t attr;
    };
    const Case cases[] = {
        {"\x1b[m", 0x07},
        {"\x1b[0m", 0x07},
        {"\x1b[31m", 0x04},
        {"\x1b[32m", 0x02},
        {"\x1b[33m", 0x06},
        {"\x1b[34m", 0x01},
        {"\x1b[35m", 0x05},
        {"\x1b[36m", 0x03},
        {"\x1b[30;47m", 0x70},
        {"\x1b[41m", 0x47},
        {"\x1b[1m", 0x0F},
        {"\x1b[1;31m", 0x0C},
        {"\x1b[5m", 0x87},
        {"\x1b[1;33;44m", 0x1E},
        {"\x1b[7m", 0x70},
        {"\x1b[1;31;7m", 0x48},  // reverse: red background, bright black text
        {"\x1b[8m", 0x00},
        {"\x1b[31;42;8m", 0x22},
        {"\x1b[1;31m\x1b[22m", 0x04},
        {"\x1b[7m\x1b[27m", 0x07},
        {"\x1b[1;5;31;44m\x1b[0m", 0x07},
        {"\x1b[1;31m\x1b[4;38;99m", 0x0C},  // others ignored
        {"\x1b[1;;31m", 0x04},              // a missing parameter is a reset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sgr));
        write("\x1b[0m" + c.sgr);
        EXPECT_EQ(ansi.attr(), c.attr);
    }
    write("\x1b[0;1;32mZ");
    EXPECT_EQ(screen.at(0, 0), (Cell{'Z', 0x0A}));
}

TEST_F(AnsiSysTest, UnknownSequencesAreSwallowedNeverDrawn) {
    write(
        "\x1b[6n"            // cursor position report: ignored
        "\x1b[?25l\x1b[=3h"  // modes
        "\x1b[2J"
        "\x1b[5;10r\x1b[3L\x1b[>c\x1b[1 q\x1b[1$p"  // unknown finals and shapes
        "x\0337\x1b(B\x1b]"                         // non-CSI escapes
        "y");
    // ESC ] is a two-byte escape here (ANSI.SYS has no strings): 'y' is text.
    EXPECT_EQ(screen.row_text(0).substr(0, 3), "xy ");
    EXPECT_EQ(col(), 2);
    std::string overflow = "\x1b[";
    for (int i = 0; i < 30; ++i) overflow += "2;";
    write(overflow + "J");  // would clear if acted on
    EXPECT_EQ(screen.at(0, 0).ch, 'x');
}

TEST_F(AnsiSysTest, HighBytesArePrintableGlyphs) {
    write("\xc9\xcd\xbb\x9b\x80\xff");
    EXPECT_EQ(screen.row_text(0).substr(0, 6), "\xc9\xcd\xbb\x9b\x80\xff");
    EXPECT_EQ(col(), 6);
}

TEST_F(AnsiSysTest, TabBellAndOtherControls) {
    write("ab\tc");
    EXPECT_EQ(screen.row_text(0).substr(0, 9), "ab      c");
    write("\t");
    EXPECT_EQ(col(), 16);
    write("\a\a");  // silent, no cell
    EXPECT_EQ(col(), 16);
    write("\x04\x0c");  // drawn as glyphs like the BIOS does
    EXPECT_EQ(screen.at(0, 16).ch, 0x04);
    EXPECT_EQ(screen.at(0, 17).ch, 0x0C);
    write("\x1b[1;78H\t");  // a tab near the end wraps like blanks would
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(col(), 0);
}

TEST_F(AnsiSysTest, LineWrapModeCanBeTurnedOff) {
    write("\x1b[?7l\x1b[1;79Habc");
    EXPECT_FALSE(ansi.line_wrap());
    EXPECT_EQ(row(), 0);
    EXPECT_EQ(screen.at(0, 79).ch, 'c');
    write("\x1b[=7h\x1b[1;80Hd");
    EXPECT_TRUE(ansi.line_wrap());
    EXPECT_EQ(row(), 1);
}

TEST_F(AnsiSysTest, TextWrapsAndScrollsThroughTheTeletype) {
    write("\x1b[25;1H\x1b[44mbottom\r\n");
    EXPECT_EQ(screen.row_text(23).substr(0, 6), "bottom");
    EXPECT_EQ(screen.at(23, 0).attr, 0x17);
    EXPECT_EQ(screen.at(24, 0), (Cell{' ', 0x07}));
    EXPECT_EQ(row(), 24);
    EXPECT_EQ(col(), 0);
}

}  // namespace
}  // namespace pc::console
