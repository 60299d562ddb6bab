// renderer.h - the screen model on the sysop's terminal, through ncursesw.
//
// The renderer owns the terminal while it runs: it puts it in raw mode and
// on the alternate screen, draws the model's cells at the top left (CP437
// glyphs as Unicode, PC colours as terminal colours) and the cursor where
// the model has it. Only cells are drawn, so no byte of the door's text ever
// reaches the terminal as a control sequence. ncurses never reads input: the
// PC reads keys from the terminal itself.
//
// ncurses never touches the terminal either: it writes into a memory file,
// and the renderer hands what it wrote to the console's output (FdOutput),
// whose writes give up when the terminal takes nothing (stopped with XOFF,
// say). A picture that could not be sent whole is drawn again whole once the
// terminal takes output again. The terminal's mode is set here too, without
// waiting for output to drain, as ncurses would set it.
//
// Colours: with 16 terminal colours (and 128 colour pairs) every PC colour
// has its own; with 8, bright foregrounds are drawn bold; without colours
// only bold and reverse are left. Blink is the terminal's blink. A cell whose
// foreground has the background's colour is drawn as a blank.
//
// A renderer draws either on a terminal (start) or for a terminal elsewhere
// whose type and size it is told, handing its bytes to a string (start_stream:
// the sysop's attached console). Several may run at once, each on an ncurses
// screen of its own. Only the one on a terminal records the mode and reset
// strings for emergency_restore() (console.h); at most one such runs.
#pragma once

#include <termios.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "platform/console/screen.h"

namespace pc::console {

class FdOutput;

// How a PC attribute looks on a terminal with `palette` colours (16, 8, or
// 0 for none). Colours are curses colour numbers (COLOR_BLACK...; +8 for the
// bright ones); `blank` says the glyph cannot be seen and a blank is drawn.
struct TermStyle {
    int fg = 7, bg = 0;
    bool bold = false, blink = false, reverse = false, blank = false;
    bool operator==(const TermStyle&) const = default;
};
TermStyle terminal_style(uint8_t attr, int palette);

// The bytes that put the current ncurses terminal back in its everyday
// state: attributes off, cursor visible, the alternate screen left. Writes at
// most `cap` bytes to `buf`, returns how many.
size_t reset_sequence(char* buf, size_t cap);
// The same for a terminal of type `term` on `fd`, for a program that does not
// run ncurses itself; false when the type is unknown.
bool reset_sequence_for(const char* term, int fd, char* buf, size_t cap, size_t& size);

class Renderer {
  public:
    Renderer() = default;
    ~Renderer() { stop(); }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Takes over the terminal behind `fd` and draws `screen` whole, writing
    // through `out` (which writes to `fd`). Returns false, with nothing
    // changed, when `fd` is no terminal or ncurses does not know the
    // terminal type.
    bool start(int fd, const Screen& screen, FdOutput& out);
    // Draws for a terminal of type `term` with `rows` x `cols` cells that is
    // not this process's: every update is appended to `out`, and no terminal
    // mode is touched. Returns false, with nothing changed, when ncurses does
    // not know `term`.
    bool start_stream(const char* term, int rows, int cols, const Screen& screen,
                      std::string& out);
    // Started and not yet stopped (suspended or not).
    bool active() const { return active_; }

    // Draws the `damage` rows and places the cursor, in one update of the
    // terminal. Does nothing while suspended.
    void draw(const Screen& screen, std::bitset<kRows> damage);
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

    // Ends the display for good: ncurses ends and the terminal gets back the
    // exact mode it had before start(), cursor visible. Idempotent.
    void stop();

  private:
    bool open_screen(const char* term);
    void current() const;
    // Hands what ncurses wrote to the output; a failed send means the
    // terminal no longer shows what ncurses thinks it shows.
    void send();
    void redraw(const Screen& screen);
    void draw_row(const Screen& screen, int row);
    void draw_notice();
    void setup_colours();

    bool active_ = false;
    bool suspended_ = false;
    bool too_small_ = false;
    bool lost_ = false;  // output was dropped: redraw whole when it moves
    bool stream_ = false;
    int stream_rows_ = 0, stream_cols_ = 0;
    std::string* stream_out_ = nullptr;
    int fd_ = -1;
    struct termios saved_ {};  // the mode before the display
    struct termios prog_ {};   // the display's own mode
    FdOutput* sink_ = nullptr;
    int memory_ = -1;  // the memory file ncurses writes to
    void* screen_ = nullptr;  // the ncurses SCREEN
    void* out_ = nullptr;     // FILE* handed to ncurses for output
    void* in_ = nullptr;      // FILE* handed to ncurses for input (/dev/null)
    // Per CP437 byte: the wide character drawn. Per attribute: pair and
    // video attributes (ncurses attr_t), and whether the cell shows blank.
    std::array<wchar_t, 256> glyphs_{};
    struct Look {
        short pair = 0;
        unsigned long attrs = 0;
        bool blank = false;
    };
    std::array<Look, 256> looks_{};
};

}  // namespace pc::console
