// terminfo.h - what a terminal type needs to be sent, read once from the
// terminfo database.
//
// The renderer draws by itself and only needs the strings: leaving and
// entering the alternate screen, clearing, attributes, colours and cursor
// moves within the PC's 80x25 screen. They are read into plain strings
// (padding taken out, since nothing here waits for padding) and the
// database's own state is let go at once, so that any number of terminals
// of any types can be drawn on in one process.
//
// A type the database does not have (a new terminal's own name, such as
// alacritty or kitty, on a host without its entry; TERM unset) gets a
// built-in description of the xterm family: ANSI cursor moves, 16 colours,
// the alternate screen. Every terminal emulator in use today understands
// it. A type the database has but that cannot place the cursor (dumb) gets
// nothing: the console is shown as plain text there.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pc::console {

struct TermCaps {
    std::string enter, leave;  // the alternate screen (smcup, rmcup)
    std::string clear;         // clear and home
    std::string plain;         // all attributes off (sgr0)
    std::string bold, blink, reverse;
    std::string show_cursor;  // cursor visible (cnorm)
    // Foreground and background colours 0-15 (ANSI order); those the type
    // does not have are empty.
    std::array<std::string, 16> fg, bg;
    int colors = 0;  // 0 when the type has no colours it can set
    // The built-in description stands in for a type the database lacks.
    bool builtin = false;
    // Writing the last column leaves the cursor there until the next
    // character (xenl), so the bottom right cell can be written safely.
    bool deferred_wrap = false;
    bool wraps_at_margin = false;
    // Cursor moves to every cell of the area asked for, row by row; empty
    // when the type's moves are the ANSI form (CSI row;col H), which
    // append_move formats as they are needed.
    std::vector<std::string> moves;
    int move_cols = 0;
    bool ansi_moves = false;
    // The rows of a region can scroll on their own: the region is set the
    // ANSI way (CSI top;bottom r) and `index` at its bottom row scrolls it up
    // by a line. With `bce` the line that comes in has the background colour
    // in force.
    bool scroll_region = false;
    std::string index;
    bool bce = false;
    std::string whole_region;         // the region back to the whole screen (CSI r)
    std::string up;                   // the cursor one row up (cuu1)
    std::string save_at, restore_at;  // the cursor saved and put back (sc, rc)

    // What puts a terminal of this type back in its everyday state:
    // attributes off, cursor visible, the whole screen scrolling, the
    // alternate screen left. Setting the region homes the cursor: on a type
    // without an alternate screen the picture stays, and the cursor goes
    // back where the door had it, so that what comes next is written below
    // the door's text rather than over its top rows.
    std::string reset() const {
        const bool keep_cursor = leave.empty() && !whole_region.empty();
        return plain + show_cursor +
               (keep_cursor ? save_at + whole_region + restore_at : whole_region) + leave;
    }
};

// Appends the move to `row`, `col` (0-based) for a type with `caps`.
void append_move(const TermCaps& caps, int row, int col, std::string& out);
// Appends what sets the scrolling region to rows `top`..`bottom` (0-based,
// inclusive) on a type whose caps have scroll_region.
void append_scroll_region(int top, int bottom, std::string& out);

// Reads the strings of terminal type `term` (null: TERM) for a terminal on
// `fd` (-1 is fine), with cursor moves for the top left `rows` x `cols`
// cells. A type the database lacks gets the built-in description. False
// when the type is known but cannot clear the screen or move the cursor.
bool load_term_caps(const char* term, int fd, int rows, int cols, TermCaps& caps);

// The built-in description, with cursor moves for `rows` x `cols` cells.
void builtin_term_caps(int rows, int cols, TermCaps& caps);

}  // namespace pc::console
