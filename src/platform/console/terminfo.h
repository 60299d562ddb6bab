// terminfo.h - what a terminal type needs to be sent, read once from the
// terminfo database.
//
// The renderer draws by itself and only needs the strings: leaving and
// entering the alternate screen, clearing, attributes, colours and cursor
// moves within the PC's 80x25 screen. They are read into plain strings
// (padding taken out, since nothing here waits for padding) and nothing
// of the entry, nor of the terminfo library where it is asked, is kept,
// so that any number of terminals of any types can be drawn on in one
// process.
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
//
// The type's compiled entry is read from the database by the console
// itself (term_caps_from_entry); the terminfo library is loaded only for
// an entry whose strings with parameters are in a form not known here by
// its text, and reads that same entry. Entries that cannot be read are
// passed over, as the library passes over them.
bool load_term_caps(const char* term, int fd, int rows, int cols, TermCaps& caps);

// What the console reads of a compiled terminfo entry: the flags, the
// number of colours and the strings it draws with, as they stand in the
// file (padding included).
struct TermEntry {
    enum Str {
        smcup,
        rmcup,
        clear,
        sgr0,
        bold,
        blink,
        rev,
        cnorm,
        setaf,
        setab,
        cup,
        ind,
        csr,
        cuu1,
        sc,
        rc,
        kStrings
    };
    bool am = false, xenl = false, bce = false;
    bool generic = false, hardcopy = false;  // gn, hc: no use for drawing
    int colors = -1;                         // -1 when absent
    std::array<std::string, kStrings> str;
    std::array<bool, kStrings> has{};  // absent and empty are not the same
};

// Parses the compiled entry in `data` (the legacy format and the one with
// 32-bit numbers; an extended section after the standard ones must be
// whole, and is not read further). False, with `entry` left empty and
// nothing read past `size`, when the bytes are not a well-formed entry: a
// section beyond the end, a string without its end, a value no compiler
// writes.
bool parse_term_entry(const unsigned char* data, size_t size, TermEntry& entry);

// How term_caps_from_entry answered.
enum class EntryCaps {
    drawn,        // caps hold the type's strings
    cannot_draw,  // known, but cannot clear the screen or move the cursor
    absent,       // no entry of that name (or a name never looked up)
    refused,      // a generic or hard-copy type, which the library refuses too
    other_form,   // a string with parameters in a form not known by its text
    unreadable,   // entries are there, but none could be read or parsed
};

// The strings of `term` (null: TERM) from its compiled entry alone, found
// where the terminfo library looks: $TERMINFO, $HOME/.terminfo, each
// folder of $TERMINFO_DIRS (an empty one being the system folder), then
// the folders the library was built with (terminfo_dirs). An entry that
// cannot be read or parsed is passed over and the search goes on.
EntryCaps term_caps_from_entry(const char* term, int rows, int cols, TermCaps& caps);

// The same strings from the terminfo library itself, as the console had
// them before it read entries itself; what load_term_caps falls back to.
bool load_term_caps_by_library(const char* term, int rows, int cols, TermCaps& caps);

// The database's folders the terminfo library here was built with, in the
// order it searches them (what `infocmp -D` prints); the first is the
// system folder.
const std::array<const char*, 3>& terminfo_dirs();

// The built-in description, with cursor moves for `rows` x `cols` cells.
void builtin_term_caps(int rows, int cols, TermCaps& caps);

}  // namespace pc::console
