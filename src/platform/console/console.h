// console.h - the local console of the emulated PC.
//
// Joins the layers of the sysop's screen: the 80x25 screen model, the BIOS
// teletype, the ANSI parser and its ANSI.SYS meaning, and one display that
// shows the model (ncursesw on a terminal, or a plain-text transcript when
// the output is a file or a pipe, or nothing at all in tests).
//
// Two byte channels reach the console the way they reach a DOS console:
// display output (int 21h AH=02h, one byte at a time) and standard output
// (handle 1). Both pass through the ANSI driver onto the teletype. Standard
// output is also what the sysop must still be able to read after the door
// has ended, so its text is kept apart (see `sysop_lines`).
//
// Cell writes of the console text services and the BIOS video services work
// on the model directly and are never seen by the ANSI driver or the
// transcript.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/charset/cp437.h"
#include "platform/console/screen.h"
#include "platform/host/clock.h"
#include "platform/host/terminal_mode.h"

namespace pc::console {

// Where the console's picture goes.
enum class DisplayKind {
    none,        // model only (scenario tests)
    terminal,    // ncursesw on the terminal behind the fd, while raw mode is on
    transcript,  // plain text of what reached the console, to the fd
    held,        // plain text kept until the place is known (retarget)
};

// A further display of the same model (the sysop's attached console). It is
// drawn at every flush, with the rows changed since the last one.
class Mirror {
  public:
    virtual ~Mirror() = default;
    virtual void draw(const Screen& screen, std::bitset<kRows> damage) = 0;
};

class Console {
  public:
    // `fd` is the descriptor the display writes to (and, for a terminal,
    // whose mode it changes), in `charset`; ignored for DisplayKind::none.
    // `clock` paces the flushes of continuous output and the waits for a
    // terminal that takes nothing.
    Console(DisplayKind kind, int fd, Clock& clock = system_clock(),
            charset::Charset charset = charset::Charset::utf8);
    ~Console();  // ends the display and restores the terminal
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // int 21h AH=02h: one byte through the ANSI driver.
    void display_output(uint8_t byte);
    // display_output of each byte of `bytes` in turn, up to and including
    // the first that leaves the cursor on another row; returns how many.
    size_t display_run(std::span<const uint8_t> bytes);
    // Standard output: bytes through the ANSI driver; also kept as sysop text.
    void write_stdout(std::span<const uint8_t> bytes);

    // The display becomes `kind` on `fd`, as if made so: for the start of a
    // run, whose output place is known only once the drop file is read
    // (made `held` until then). What was written before goes there. Only
    // while raw is off.
    // `known`, when given, is what `fd` is: its owner looked already, and it
    // stays so while the console writes there.
    void retarget(DisplayKind kind, int fd, const FileIdentity* known = nullptr);

    // The raw bit of handle 1 drives the sysop's terminal: on starts the
    // full-screen display (terminal raw, model drawn), off ends it and puts
    // the terminal back in the mode it had, then prints the sysop lines that
    // were written while it was on, so they stay readable. A terminal type
    // that cannot place the cursor (dumb) gets plain text instead, and the
    // sysop a line saying so.
    void set_raw(bool raw);
    bool raw() const;

    // The terminal the local keyboard is read from (standard input); -1:
    // none. While raw is on, it reads keys one at a time as typed, also
    // when the display does not draw on it (standard output to a file or a
    // pipe, or plain text only).
    void set_key_terminal(int fd, const FileIdentity* known = nullptr);

    // Lines for the sysop about the console itself (its terminal's type, its
    // charset) go to `hook` when the display starts, one call each, without
    // a line end; note() adds one to them. The hook decides where a line can
    // go without garbling the picture.
    void on_note(std::function<void(std::string_view)> hook);
    void note(std::string_view line);
    // What the sysop's terminal takes.
    charset::Charset charset() const;

    // Draws what changed since the last flush. Called by the PC at every wait
    // and at least every 20 ms of continuous output; cheap when nothing
    // changed.
    void flush();
    // Suspends the display for a program that uses the terminal itself (the
    // sysop's shell) and brings it back with a full redraw.
    void suspend();
    void resume();
    // The terminal size changed (SIGWINCH): redraw.
    void resized();
    // Shows the model on `mirror` too, from the next flush on (null: no
    // longer). The mirror draws whatever the display kind.
    void set_mirror(Mirror* mirror);
    // Ends the display for good and restores the terminal. Idempotent.
    void end();

    // Whether the full-screen display is drawn on the terminal behind `fd`
    // right now: a line written there would land in the middle of it.
    bool drawn_on(int fd) const;
    // Whether the plain text the console wrote to the file or terminal
    // behind `fd` stops part-way through a line: a line written there now
    // would run on from it.
    bool line_open_on(int fd) const;
    // The same for the console's own plain text, wherever it goes (the
    // transcript in GAZETRON_LOG among them).
    bool line_open() const;
    // Called each time the full-screen display gives the terminal up (raw
    // off, the sysop's shell, the end), after its own sysop lines are out.
    void on_release(std::function<void()> hook);

    // The model; its place never changes (the BIOS services read the
    // cursor from it for every byte the door prints).
    Screen& screen() { return *screen_; }
    const Screen& screen() const { return *screen_; }

    // Every byte that reached the console through display output and
    // standard output, in order (scenario tests read it). Kept only by the
    // model-only display; the others show it on their fd.
    const std::string& transcript() const;
    // Every byte written to standard output, in order.
    const std::string& stdout_bytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Screen* screen_;
};

}  // namespace pc::console
