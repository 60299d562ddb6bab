// Screen model and BIOS teletype: cells, cursor, scrolling, damage.
#include <gtest/gtest.h>

#include <string>

#include "platform/console/screen.h"
#include "platform/console/teletype.h"

namespace pc::console {
namespace {

// Fills every row with its own letter ('A' for row 0...) in attribute 0x1F.
void fill_rows(Screen& s) {
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) s.put(r, c, Cell{static_cast<uint8_t>('A' + r), 0x1F});
}

std::string write_all(Screen& s, const std::string& bytes, uint8_t attr = 0x07) {
    for (unsigned char b : bytes) teletype_write(s, b, attr);
    return s.row_text(s.row());
}

TEST(ScreenTest, ScrollWindowMovesOnlyInsideTheWindow) {
    Screen s;
    fill_rows(s);
    s.scroll_up(2, 10, 5, 19, 1, 0x30);  // rows 2-5, columns 10-19, one line
    // Inside: rows 2-4 got the rows below; row 5 is blank in the new attribute.
    EXPECT_EQ(s.at(2, 10).ch, 'D');
    EXPECT_EQ(s.at(4, 19).ch, 'F');
    EXPECT_EQ(s.at(5, 15), (Cell{' ', 0x30}));
    // Outside the columns and rows nothing moved.
    EXPECT_EQ(s.at(2, 9).ch, 'C');
    EXPECT_EQ(s.at(2, 20).ch, 'C');
    EXPECT_EQ(s.at(1, 10).ch, 'B');
    EXPECT_EQ(s.at(6, 10).ch, 'G');
    EXPECT_EQ(s.at(5, 20), (Cell{'F', 0x1F}));
}

TEST(ScreenTest, ScrollByZeroOrMoreThanTheWindowBlanksIt) {
    for (int lines : {0, 4, 200}) {
        SCOPED_TRACE(lines);
        Screen s;
        fill_rows(s);
        s.scroll_up(2, 10, 5, 19, lines, 0x40);
        for (int r = 2; r <= 5; ++r) {
            EXPECT_EQ(s.at(r, 10), (Cell{' ', 0x40}));
            EXPECT_EQ(s.at(r, 19), (Cell{' ', 0x40}));
            EXPECT_EQ(s.at(r, 20).ch, 'A' + r);
        }
        EXPECT_EQ(s.at(6, 10).ch, 'G');
    }
}

TEST(ScreenTest, WindowBeyondTheScreenIsClippedAndCursorClamped) {
    Screen s;
    fill_rows(s);
    s.scroll_up(20, 70, 99, 255, 1, 0x07);  // what a BIOS caller may pass
    EXPECT_EQ(s.at(20, 70).ch, 'V');
    EXPECT_EQ(s.at(24, 79), (Cell{' ', 0x07}));
    EXPECT_EQ(s.at(20, 69).ch, 'U');
    s.put(25, 0, Cell{'x', 7});  // ignored, no overrun
    s.put(-1, 80, Cell{'x', 7});
    s.move(30, -4);
    EXPECT_EQ(s.row(), 24);
    EXPECT_EQ(s.col(), 0);
    EXPECT_EQ(s.row_text(25), "");
}

TEST(ScreenTest, DamageCoversDirectWritesMovesAndScrolls) {
    Screen s;
    EXPECT_TRUE(s.take_damage().all());  // a new screen must be drawn whole
    EXPECT_TRUE(s.take_damage().none());
    s.put(3, 3, Cell{' ', 0x07});  // no change, no damage
    EXPECT_FALSE(s.damaged());
    s.put(3, 3, Cell{'x', 0x07});
    EXPECT_EQ(s.take_damage().to_string(), std::bitset<kRows>(1u << 3).to_string());
    s.move(7, 9);  // the renderer must learn that the cursor moved
    auto moved = s.take_damage();
    EXPECT_TRUE(moved.test(7));
    s.scroll_up(10, 0, 12, 79, 1, 0x07);
    auto scrolled = s.take_damage();
    EXPECT_EQ(scrolled.count(), 3u);
    EXPECT_TRUE(scrolled.test(10) && scrolled.test(12));
}

// Bytes in, cursor and row text out.
TEST(TeletypeTest, ControlCodesAndGlyphs) {
    struct Case {
        const char* name;
        std::string bytes;
        int row, col;
        std::string row_start;  // the cursor row's first characters
    };
    const Case cases[] = {
        {"plain text advances", "abc", 0, 3, "abc"},
        {"CR to column 0", "abc\r", 0, 0, "abc"},
        {"LF keeps the column", "abc\n", 1, 3, "   "},
        {"BS moves left without erasing", "abc\b\b", 0, 1, "abc"},
        {"BS stops at column 0", "a\b\b\b", 0, 0, "a"},
        {"BS then text overwrites", "abc\bX", 0, 3, "abX"},
        {"other controls are glyphs", std::string("\x01\x07\x09\x1b\x00\x7f\xdb", 7), 0, 7,
         std::string("\x01\x07\x09\x1b\x00\x7f\xdb", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        std::string row = write_all(s, c.bytes);
        EXPECT_EQ(s.row(), c.row);
        EXPECT_EQ(s.col(), c.col);
        EXPECT_EQ(row.substr(0, c.row_start.size()), c.row_start);
    }
}

TEST(TeletypeTest, WrapsAtOnceAfterColumn80) {
    Screen s;
    write_all(s, std::string(79, 'x'), 0x1E);
    EXPECT_EQ(s.col(), 79);
    teletype_write(s, 'y', 0x1E);
    EXPECT_EQ(s.at(0, 79), (Cell{'y', 0x1E}));
    EXPECT_EQ(s.row(), 1);
    EXPECT_EQ(s.col(), 0);
    // CR LF right after the wrap gives an empty line, as on the PC.
    write_all(s, "\r\nz");
    EXPECT_EQ(s.at(2, 0).ch, 'z');
}

TEST(TeletypeTest, BottomRowScrollsTheWholeScreen) {
    Screen s;
    for (int r = 0; r < kRows; ++r) s.put(r, 0, Cell{static_cast<uint8_t>('A' + r), 0x4F});
    s.move(24, 5);
    teletype_write(s, '\n', 0x4F);
    EXPECT_EQ(s.row(), 24);
    EXPECT_EQ(s.col(), 5);
    EXPECT_EQ(s.at(0, 0).ch, 'B');
    EXPECT_EQ(s.at(23, 0).ch, 'Y');
    EXPECT_EQ(s.at(24, 0), (Cell{' ', 0x07}));  // new line is light grey on black

    // Writing the very last cell scrolls at once.
    s.move(24, 79);
    teletype_write(s, '!', 0x4F);
    EXPECT_EQ(s.at(23, 79), (Cell{'!', 0x4F}));
    EXPECT_EQ(s.row(), 24);
    EXPECT_EQ(s.col(), 0);
    EXPECT_EQ(s.at(0, 0).ch, 'C');
}

TEST(TeletypeTest, WithoutWrapTheLastColumnIsOverwritten) {
    Screen s;
    s.move(3, 78);
    for (char c : std::string("abc")) teletype_write(s, c, 0x07, false);
    EXPECT_EQ(s.row(), 3);
    EXPECT_EQ(s.col(), 79);
    EXPECT_EQ(s.at(3, 78).ch, 'a');
    EXPECT_EQ(s.at(3, 79).ch, 'c');
    EXPECT_EQ(s.at(4, 0).ch, ' ');
}

}  // namespace
}  // namespace pc::console
