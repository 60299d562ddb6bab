// renderer.h - the screen model on a terminal: the sysop's own, or the one
// attached to the console socket.
//
// The renderer draws the model's cells at the top left of the terminal
// (CP437 glyphs in UTF-8 or as ASCII look-alikes, as the sysop's locale
// says; PC colours as terminal colours) on the alternate screen, and puts
// the cursor where the model has it. Only cells are drawn, so no byte of the
// door's text ever reaches the terminal as a control sequence. It keeps what
// the terminal shows and sends only the cells that changed, using the
// strings the terminfo database has for the terminal's type, or the
// built-in description for a type it lacks (terminfo.h); it never reads
// input: the PC reads keys itself.
//
// On the sysop's own terminal (start) it also owns the terminal's mode while
// it runs, and writes through the console's output (FdOutput), whose writes
// give up when the terminal takes nothing (stopped with XOFF, say): a picture
// that could not be sent whole is drawn again whole once the terminal takes
// output again. For a terminal elsewhere (start_stream: the attached
// console) it is told the type and size, and appends what it draws to a
// string that its owner carries on. Any number of renderers may run at once;
// only one on the sysop's own terminal records the mode and reset strings
// for emergency_restore().
//
// A terminal of 80x24, one row short (the default size of xterm, GNOME
// Terminal and PuTTY), shows the status bar on its last row and 23 of the 24
// text rows above it: those around the cursor, the view moving only when
// the cursor leaves it. A smaller terminal gets a notice instead.
//
// Colours: with 16 terminal colours every PC colour has its own; with 8,
// bright foregrounds are drawn bold; without colours only bold and reverse
// are left. Blink is the terminal's blink. A cell whose foreground has the
// background's colour is drawn as a blank.
#pragma once

#include <termios.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/charset/cp437.h"
#include "platform/console/screen.h"
#include "platform/console/terminfo.h"
#include "platform/host/terminal_mode.h"

namespace pc::console {

class FdOutput;

// The smallest terminal the picture is shown on.
inline constexpr int kMinRows = kRows - 1, kMinCols = kCols;

// The first model row that the text area of a terminal of `term_rows` rows
// shows, after `top`: 0 when the terminal has all the rows; else the view
// moves from `top` only as far as is needed to show `cursor_row` (the status
// bar's row needs no move, it has the terminal's last row).
int view_top(int top, int cursor_row, int term_rows);

// How a PC attribute looks on a terminal with `palette` colours (16, 8, or
// 0 for none). Colours are ANSI colour numbers (black 0, red 1, green 2,
// yellow 3, blue 4, magenta 5, cyan 6, white 7; +8 for the bright ones);
// `blank` says the glyph cannot be seen and a blank is drawn.
struct TermStyle {
    int fg = 7, bg = 0;
    bool bold = false, blink = false, reverse = false, blank = false;
    bool operator==(const TermStyle&) const = default;
};
TermStyle terminal_style(uint8_t attr, int palette);

// The bytes that put a terminal of type `term` (null: TERM) on `fd` back in
// its everyday state: attributes off, cursor visible, the alternate screen
// left; for a program that draws no picture itself. At most `cap` bytes go
// to `buf`; `builtin` says they are the built-in description's. False when
// the type cannot place the cursor.
bool reset_sequence_for(const char* term, int fd, char* buf, size_t cap, size_t& size,
                        bool& builtin);

class Renderer {
  public:
    Renderer() = default;
    ~Renderer() { stop(); }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Takes over the terminal behind `fd` and draws `screen` whole in
    // `charset`, writing through `out` (which writes to `fd`). Returns
    // false, with nothing changed, when `fd` is no terminal or its type
    // (TERM) cannot place the cursor.
    // `known`, when given, is what `fd` is already known to be.
    bool start(int fd, charset::Charset charset, const Screen& screen, FdOutput& out,
               const FileIdentity* known = nullptr);
    // Draws for a terminal of type `term` with `rows` x `cols` cells that is
    // not this process's: every update is appended to `out`, and no terminal
    // mode is touched. Returns false, with nothing changed, when the type
    // cannot place the cursor.
    bool start_stream(const char* term, int rows, int cols, charset::Charset charset,
                      const Screen& screen, std::string& out);
    // Started and not yet stopped (suspended or not).
    bool active() const { return active_; }
    // Started on the terminal whose device number is `device`.
    bool on_terminal(dev_t device) const { return active_ && !stream_ && device == device_; }
    // Drawing with the built-in description: the terminfo database does not
    // have the terminal's type.
    bool builtin() const { return caps_.builtin; }

    // Draws the `damage` rows (only the cells that changed) and places the
    // cursor, in one write. Does nothing while suspended. Never inlined, so
    // that profiles tell the frames apart from the bytes that made them.
    [[gnu::noinline]] void draw(const Screen& screen, std::bitset<kRows> damage);
    // The terminal may have changed size: reads it (a stream keeps the size
    // it was told), redraws everything.
    void resized(const Screen& screen);
    // A stream's terminal has a new size: redraws everything (once resumed,
    // when suspended).
    void resize_stream(int rows, int cols, const Screen& screen);

    // Gives the terminal back in the mode it had (for the sysop's shell),
    // and takes it again with a full redraw.
    void suspend();
    void resume(const Screen& screen);

    // Ends the display for good: the terminal leaves the alternate screen and
    // gets back the exact mode it had before start(), cursor visible.
    // Idempotent.
    void stop();

  private:
    bool begin(const char* term, int fd, charset::Charset charset);
    std::string& out();
    // Hands what was drawn to the output; a failed send means the terminal
    // no longer shows what the renderer thinks it shows.
    void send();
    void redraw(const Screen& screen);
    void draw_cells(const Screen& screen, std::bitset<kRows> rows);
    void scroll_text(const Screen& screen);
    bool cheaper_than_a_move(const Screen& screen, int row, int col) const;
    // The terminal row that shows model row `row`, or -1 when none does.
    int screen_row(int row) const;
    void put(int row, int col, Cell cell);
    void move_to(int row, int col);
    void draw_notice();

    bool active_ = false;
    bool suspended_ = false;
    bool too_small_ = false;
    bool lost_ = false;  // output was dropped: redraw whole when it moves
    bool stream_ = false;
    int rows_ = 0, cols_ = 0;  // the terminal's size
    int top_ = 0;              // the first model row shown (view_top)
    std::string* stream_out_ = nullptr;
    int fd_ = -1;
    struct termios saved_ {};  // the mode before the display
    dev_t device_ = 0;         // the terminal's device number
    struct termios prog_ {};   // the display's own mode
    FdOutput* sink_ = nullptr;

    TermCaps caps_;
    // Per CP437 byte: its glyph in the charset ('?' for a UTF-8 one that
    // does not take one column). Per attribute: what sets it up, and whether
    // it shows blank. What the terminal shows, by terminal row: the cells of
    // rows that are `known`. Made when the display first starts: a console
    // that never draws on a terminal (headless) keeps none of it.
    struct Look {
        std::string set;
        bool blank = false;
        int bg = -1;  // the background colour it sets (-1: reversed)
    };
    struct Tables {
        std::array<std::string, 256> glyphs;
        std::array<Look, 256> looks;
        std::array<std::array<Cell, kCols>, kRows> shown{};
    };
    std::unique_ptr<Tables> tables_;
    std::bitset<256> glyph_made_;
    std::bitset<256> look_made_;
    charset::Charset charset_ = charset::Charset::utf8;
    int palette_ = 0;
    const std::string& glyph(uint8_t byte);
    const Look& look_of(uint8_t attr);

    // The cursor (-1: not known) and the attribute in force (-1: not known).
    std::bitset<kRows> known_;
    int at_row_ = -1, at_col_ = -1;
    int look_ = -1;
    // The text rows the terminal's scrolling region is set to (0: none set,
    // the whole screen scrolls).
    int region_rows_ = 0;
};

// Restores the terminal of the running display, and the keyboard's, from a
// signal handler (a crash): async-signal-safe, uses only the termios and
// strings saved when they started. Does nothing when neither is active.
void emergency_restore() noexcept;

}  // namespace pc::console
