// The terminal display: colour mapping, and ncurses on a real pty whose mode
// must come back exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/renderer.h"
#include "platform/serial/backends.h"

namespace pc::console {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Curses colour numbers: black 0, red 1, green 2, yellow 3, blue 4,
// magenta 5, cyan 6, white 7.
TEST(RendererTest, PcAttributesToTerminalStyles) {
    struct Case {
        uint8_t attr;
        int palette;
        TermStyle style;
    };
    const Case cases[] = {
        {0x07, 16, {7, 0}},
        {0x1E, 16, {11, 4}},                            // yellow on blue: bright yellow (3 + 8)
        {0x4F, 16, {15, 1}},                            // bright white on red
        {0x31, 16, {4, 6}},                             // blue on cyan
        {0x08, 16, {8, 0}},                             // dark grey is its own colour
        {0x8C, 16, {9, 0, false, true}},                // blinking bright red
        {0x1E, 8, {3, 4, true}},                        // 8 colours: bright is bold
        {0x08, 8, {0, 0, true}},                        // dark grey: bold black
        {0x22, 16, {0, 2, false, false, false, true}},  // hidden: a blank on green
        {0x00, 8, {7, 0, false, false, false, true}},
        {0x70, 0, {7, 0, false, false, true}},  // no colours: reverse
        {0x0F, 0, {7, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.attr) << " palette " << std::dec << c.palette);
        EXPECT_EQ(terminal_style(c.attr, c.palette), c.style);
    }
}

// On a terminal one row short the view follows the cursor, and only as far
// as it must; a terminal with all the rows always shows them from the top.
TEST(RendererTest, ViewOfAShortTerminalFollowsTheCursor) {
    struct Case {
        int top, cursor_row, term_rows, want;
    };
    const Case cases[] = {
        {0, 0, 24, 0},  {0, 22, 24, 0},  // rows 0-22 shown: no move
        {0, 23, 24, 1},                  // the last text row: one down
        {1, 23, 24, 1}, {1, 1, 24, 1},
        {1, 10, 24, 1}, {1, 0, 24, 0},   // back to the top only when it is needed
        {1, 24, 24, 1}, {0, 24, 24, 0},  // the status bar's row has its own place
        {1, 23, 25, 0}, {1, 5, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " " << c.cursor_row << " " << c.term_rows);
        EXPECT_EQ(view_top(c.top, c.cursor_row, c.term_rows), c.want);
    }
}

// A type the database lacks is drawn as the xterm family is: the built-in
// strings are xterm's own. One the database has without cursor addressing
// is not drawn on at all.
TEST(RendererTest, BuiltInDescriptionForAnUnknownType) {
    TermCaps xterm, builtin, dumb;
    ASSERT_TRUE(load_term_caps("xterm-256color", -1, kRows, kCols, xterm));
    ASSERT_TRUE(load_term_caps("xterm-nosuch", -1, kRows, kCols, builtin));
    EXPECT_FALSE(xterm.builtin);
    EXPECT_TRUE(builtin.builtin);
    // Both move the ANSI way, formatted as needed rather than kept in a
    // table; a type that moves otherwise keeps its own moves.
    EXPECT_TRUE(xterm.ansi_moves);
    EXPECT_TRUE(builtin.ansi_moves);
    EXPECT_TRUE(xterm.moves.empty());
    EXPECT_TRUE(xterm.scroll_region && builtin.scroll_region);
    struct Move {
        int row, col;
        const char* ansi;
    };
    for (Move m :
         {Move{0, 0, "\x1b[1;1H"}, Move{8, 9, "\x1b[9;10H"}, Move{24, 79, "\x1b[25;80H"}}) {
        std::string a, b;
        append_move(xterm, m.row, m.col, a);
        append_move(builtin, m.row, m.col, b);
        EXPECT_EQ(a, m.ansi);
        EXPECT_EQ(b, m.ansi);
    }
    TermCaps vt52;
    if (load_term_caps("vt52", -1, kRows, kCols, vt52)) {
        EXPECT_FALSE(vt52.ansi_moves);
        EXPECT_FALSE(vt52.scroll_region);
        std::string m;
        append_move(vt52, 2, 3, m);
        EXPECT_EQ(m, "\x1bY\x22\x23");
    }
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(builtin.fg[c], xterm.fg[c]) << c;
        EXPECT_EQ(builtin.bg[c], xterm.bg[c]) << c;
    }
    // xterm's own also saves and restores the window title.
    EXPECT_EQ(xterm.enter.rfind(builtin.enter, 0), 0u);
    EXPECT_EQ(xterm.leave.rfind(builtin.leave, 0), 0u);
    EXPECT_EQ(builtin.bold, xterm.bold);
    // A clear homes the cursor too: the renderer draws from the top left.
    EXPECT_EQ(builtin.clear, xterm.clear);
    EXPECT_EQ(builtin.clear.rfind("\x1b[H", 0), 0u);
    EXPECT_EQ(builtin.reverse, xterm.reverse);
    EXPECT_EQ(builtin.deferred_wrap, xterm.deferred_wrap);
    EXPECT_EQ(builtin.wraps_at_margin, xterm.wraps_at_margin);
    EXPECT_FALSE(load_term_caps("dumb", -1, kRows, kCols, dumb));
}

// A pty pair with a reader that drains the terminal side all the time, so
// ncurses never blocks on a full pty.
class RendererPtyTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* term = std::getenv("TERM");
        if (term) old_term_ = term;
        setenv("TERM", "xterm-256color", 1);
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        reader_ = std::thread([this] { read_loop(); });
    }
    void TearDown() override {
        hang_up();
        close(slave_);
        if (old_term_) {
            setenv("TERM", old_term_->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }

    // The terminal goes away: the reader stops and the pty's far end closes.
    void hang_up() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    void read_loop() {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buf, static_cast<size_t>(n));
            }
        }
    }

    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // Waits (a bounded while, for slow machines) until `text` has come
    // out after `from`; returns whether it did.
    bool wait_for(const std::string& text, size_t from = 0) {
        for (int i = 0; i < 500; ++i) {
            std::string out = output();
            if (out.size() > from && out.find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // What the display sent from `start` to now: a mark behind its last
    // byte cuts it where the display stands (not after its end).
    std::string drawn_since(size_t start) {
        const std::string mark = "@@mark" + std::to_string(++marks_) + "@@";
        EXPECT_EQ(write(slave_, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
        EXPECT_TRUE(wait_for(mark, start));
        std::string drawn = output().substr(start);
        drawn.resize(std::min(drawn.find(mark), drawn.size()));
        // Earlier marks are no part of the picture.
        for (int n = 1; n < marks_; ++n) {
            const std::string old = "@@mark" + std::to_string(n) + "@@";
            size_t at = drawn.find(old);
            if (at != std::string::npos) drawn.erase(at, old.size());
        }
        return drawn;
    }

    struct termios mode() {
        struct termios t {};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }
    static void expect_same_mode(const termios& a, const termios& b) {
        EXPECT_EQ(a.c_iflag, b.c_iflag);
        EXPECT_EQ(a.c_oflag, b.c_oflag);
        EXPECT_EQ(a.c_cflag, b.c_cflag);
        EXPECT_EQ(a.c_lflag, b.c_lflag);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.c_cc), NCCS),
                  std::string(reinterpret_cast<const char*>(b.c_cc), NCCS));
        EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
        EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
    }
    void set_size(int rows, int cols) {
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &ws);
    }

    int master_ = -1, slave_ = -1;

  private:
    std::optional<std::string> old_term_;
    int marks_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string output_;
};

TEST_F(RendererPtyTest, DisplayRestoresTheModeAndPrintsSysopLinesAfterwards) {
    const termios before = mode();
    Console c(DisplayKind::terminal, slave_);
    c.write_stdout(bytes_of("cooked line\r\n"));
    c.flush();
    ASSERT_TRUE(wait_for("cooked line\r\n"));  // raw off: plain text

    c.set_raw(true);
    const termios during = mode();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // ncurses has it raw
    const size_t start = output().size();
    // Door text that would change the terminal if it reached it as bytes.
    std::string hostile = "\x1b]0;pwned\x07\x1b[?1049l\033c\2332J";
    for (char ch : hostile + "\x1b[1;31m\xc9\xcd\xbb WELCOME")
        c.display_output(static_cast<uint8_t>(ch));
    c.write_stdout(bytes_of("\r\n\x04 Lost carrier...\r\n\r\n\r\n\r\n"));
    c.flush();
    ASSERT_TRUE(wait_for("\u2554\u2550\u2557", start));
    ASSERT_TRUE(wait_for("WELCOME", start));

    c.set_raw(false);
    expect_same_mode(mode(), before);
    ASSERT_TRUE(wait_for("Lost carrier...\r\n\r\n", start));
    std::string out = output();
    // The sysop's line comes after ncurses' last control sequence, as plain
    // UTF-8 text, with the run of empty lines collapsed to one.
    size_t last_escape = out.rfind('\x1b');
    size_t line = out.rfind("\r\n\u2666 Lost carrier...\r\n\r\n");
    ASSERT_NE(line, std::string::npos);
    EXPECT_GT(line, last_escape);
    EXPECT_EQ(out.substr(line), "\r\n\u2666 Lost carrier...\r\n\r\n");
    // None of the door's control sequences reached the terminal.
    EXPECT_EQ(out.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(out.find("\033c"), std::string::npos);
    EXPECT_EQ(out.find("\x9b"), std::string::npos);
    c.end();
    expect_same_mode(mode(), before);
}

TEST_F(RendererPtyTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
    const termios before = mode();
    Console c(DisplayKind::terminal, slave_);
    c.set_raw(true);
    c.display_output('#');
    c.write_stdout(bytes_of("shell-marker"));
    c.flush();
    ASSERT_TRUE(wait_for("shell-marker"));
    c.suspend();
    expect_same_mode(mode(), before);
    const size_t at = output().size();
    c.display_output('!');  // nothing is drawn while suspended
    c.flush();
    c.resume();
    EXPECT_EQ(mode().c_lflag & ICANON, 0u);
    EXPECT_TRUE(wait_for("#shell-marker!", at));  // the whole model again
    c.end();
    expect_same_mode(mode(), before);
}

TEST_F(RendererPtyTest, SmallTerminalGetsANoticeAndResizeRedraws) {
    set_size(10, 40);
    Console c(DisplayKind::terminal, slave_);
    c.write_stdout(bytes_of("\x1b[25;70Hcorner"));
    c.flush();
    ASSERT_TRUE(wait_for("corner"));  // as plain text, before the display starts
    const size_t started = output().size();
    c.set_raw(true);
    // The notice is word-wrapped to the 40 columns there are.
    ASSERT_TRUE(wait_for("this one is 40x10", started)) << testing::PrintToString(output());
    EXPECT_NE(output().find("80x24", started), std::string::npos);
    EXPECT_EQ(output().find("corner", started), std::string::npos);
    set_size(30, 100);
    const size_t at = output().size();
    c.resized();
    EXPECT_TRUE(wait_for("corner", at));
    c.end();
}

TEST_F(RendererPtyTest, TerminalThatGoesAwayNeitherCrashesNorHangs) {
    Console c(DisplayKind::terminal, slave_);
    c.set_raw(true);
    c.write_stdout(bytes_of("before\r\n"));
    c.flush();
    hang_up();
    std::string page;
    for (int i = 0; i < 200; ++i) page += "\x1b[1;33mline of text\r\n";
    c.write_stdout(bytes_of(page));
    c.flush();
    c.resized();
    c.suspend();
    c.resume();
    c.set_raw(false);  // the sysop lines meet EIO
    c.end();
    EXPECT_EQ(c.screen().row_text(24).substr(0, 12), std::string(12, ' '));
    EXPECT_EQ(c.screen().row_text(23).substr(0, 12), "line of text");
}

// A terminal stopped with XOFF takes nothing: drawing gives up instead of
// waiting for ever, and once the terminal is started again the next draw
// brings the whole picture, what changed meanwhile included.
TEST_F(RendererPtyTest, StoppedTerminalNeitherHangsNorKeepsAStalePicture) {
    const termios before = mode();
    Console c(DisplayKind::terminal, slave_);
    c.set_raw(true);
    c.write_stdout(bytes_of("first"));
    c.flush();
    ASSERT_TRUE(wait_for("first"));
    ASSERT_EQ(tcflow(slave_, TCOOFF), 0);
    alarm(30);  // a draw that blocks fails the test instead of hanging it
    std::string page;
    for (int i = 0; i < 30; ++i) page += "\x1b[1;33mwhile stopped " + std::to_string(i) + "\r\n";
    c.write_stdout(bytes_of(page));
    c.flush();
    c.write_stdout(bytes_of("\x1b[2J\x1b[5;7Hlast words"));
    c.flush();
    alarm(0);
    const size_t at = output().size();
    ASSERT_EQ(tcflow(slave_, TCOON), 0);
    c.flush();
    EXPECT_TRUE(wait_for("last words", at));
    c.set_raw(false);
    expect_same_mode(mode(), before);
}

// A serial port on the display's own terminal (fd:0, fd:1 or its device
// path): the two change the one terminal's mode and end in either order, and
// the mode at the end is the mode at the start, whatever ends last.
TEST_F(RendererPtyTest, PortOnTheSameTerminalLeavesTheModeAsItWas) {
    const termios before = mode();
    for (bool display_first : {true, false}) {
        SCOPED_TRACE(display_first ? "display first" : "port first");
        Console c(DisplayKind::terminal, slave_);
        int port_fd = open(ttyname(slave_), O_RDWR | O_NOCTTY);  // its own descriptor
        ASSERT_GE(port_fd, 0);
        auto port = serial::make_inherited_backend(port_fd, {});
        serial::OpenFailure failure;
        if (display_first) c.set_raw(true);
        ASSERT_TRUE(port->open({}, failure)) << failure.reason;
        if (!display_first) c.set_raw(true);
        EXPECT_EQ(mode().c_lflag & (ICANON | ECHO), 0u);
        c.set_raw(false);  // the exit handler: the display ends first...
        port->close();     // ...the port when the program ends
        expect_same_mode(mode(), before);
        c.end();
    }
}

// The PC owns the signals: ncurses must not leave handlers of its own.
TEST_F(RendererPtyTest, DisplayLeavesSignalHandlersAlone) {
    const int signals[] = {SIGINT, SIGTERM, SIGTSTP, SIGWINCH};
    struct sigaction before[4];
    for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &before[i]);
    Console c(DisplayKind::terminal, slave_);
    c.set_raw(true);
    ASSERT_EQ(mode().c_lflag & ICANON, 0u);
    for (int i = 0; i < 4; ++i) {
        struct sigaction now {};
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << signals[i];
    }
}

TEST_F(RendererPtyTest, EmergencyRestoreBringsTheModeBack) {
    const termios before = mode();
    emergency_restore();  // no display: nothing happens
    expect_same_mode(mode(), before);
    Console c(DisplayKind::terminal, slave_);
    c.set_raw(true);
    ASSERT_EQ(mode().c_lflag & ICANON, 0u);
    const size_t at = output().size();
    emergency_restore();
    expect_same_mode(mode(), before);
    EXPECT_TRUE(wait_for("\x1b[?1049l", at));  // xterm's leave-alternate-screen
    EXPECT_TRUE(wait_for("\x1b[?25h", at));    // cursor visible
    c.end();
    expect_same_mode(mode(), before);
}

// Standard output to a pipe (`gazetron node1/ | tee log`) while standard
// input is the terminal: the keys are read as typed all the same, the
// terminal's output processing is left alone, and every way out (the end,
// the sysop's shell, a crash) gives the terminal its mode back.
TEST_F(RendererPtyTest, KeyTerminalIsRawWhereTheDisplayIsNot) {
    const termios before = mode();
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
    {
        Console c(DisplayKind::transcript, pipe_fds[1]);
        c.set_key_terminal(slave_);
        c.set_raw(true);
        EXPECT_EQ(mode().c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(mode().c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(mode().c_oflag, before.c_oflag);
        c.suspend();
        expect_same_mode(mode(), before);
        c.resume();
        EXPECT_EQ(mode().c_lflag & ICANON, 0u);
        emergency_restore();
        expect_same_mode(mode(), before);
        c.set_raw(false);
        expect_same_mode(mode(), before);
        c.set_raw(true);
        EXPECT_EQ(mode().c_lflag & ICANON, 0u);
    }  // the console's end
    expect_same_mode(mode(), before);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A terminal type the database lacks is drawn on with the built-in
// description; one that cannot place the cursor (dumb) gets plain text with
// its line ends intact, and the keys still come as typed. Either way the
// sysop is told.
TEST_F(RendererPtyTest, TerminalTypesWithoutAFullDescription) {
    const termios before = mode();
    struct Case {
        const char* term;
        bool drawn;
        const char* note;
    };
    const Case cases[] = {
        {"xterm-nosuch", true,
         "the terminal type \"xterm-nosuch\" is not in the terminfo database here; the "
         "console is drawn as for an ANSI (xterm) terminal."},
        {nullptr, true,
         "TERM (not set) is not in the terminfo database here; the console is drawn as for "
         "an ANSI (xterm) terminal."},
        {"dumb", false,
         "the terminal type \"dumb\" cannot place the cursor; the console is shown as plain "
         "text (set TERM to the terminal's own type for the full screen)."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.term ? k.term : "TERM not set");
        if (k.term) {
            setenv("TERM", k.term, 1);
        } else {
            unsetenv("TERM");
        }
        std::vector<std::string> notes;
        Console c(DisplayKind::terminal, slave_);
        c.set_key_terminal(slave_);
        c.on_note([&](std::string_view line) { notes.emplace_back(line); });
        const size_t start = output().size();
        c.set_raw(true);
        EXPECT_EQ(notes, std::vector<std::string>{k.note});
        EXPECT_EQ(mode().c_lflag & (ICANON | ECHO | ISIG), 0u);
        c.write_stdout(bytes_of("\x1b[1;31m\xc9 news\r\n"));
        c.flush();
        if (k.drawn) {
            EXPECT_TRUE(wait_for("\x1b[?1049h", start));
            EXPECT_TRUE(wait_for("\u2554", start));
        } else {
            EXPECT_TRUE(wait_for("\u2554 news\r\n", start));
            EXPECT_EQ(output().find('\x1b', start), std::string::npos);
        }
        c.end();
        expect_same_mode(mode(), before);
        if (k.drawn) {
            EXPECT_TRUE(wait_for("\x1b[?1049l", start));  // all of it read
        }
    }
}

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// The SGR codes that tmux put right before `text` in a styled capture line,
// sorted and joined by commas ("40,91").
std::string colours_before(const std::string& line, const std::string& text) {
    size_t end = line.find(text);
    if (end == std::string::npos) return "text not found";
    std::vector<int> codes;
    while (end >= 3 && line[end - 1] == 'm') {
        size_t esc = line.rfind("\x1b[", end - 1);
        if (esc == std::string::npos) break;
        std::string params = line.substr(esc + 2, end - 1 - (esc + 2));
        for (size_t at = 0; at <= params.size();) {
            size_t semi = params.find(';', at);
            if (semi == std::string::npos) semi = params.size();
            codes.push_back(std::atoi(params.substr(at, semi - at).c_str()));
            at = semi + 1;
        }
        end = esc;
    }
    std::sort(codes.begin(), codes.end());
    std::string out;
    for (int c : codes) {
        if (!out.empty()) out += ',';
        out += std::to_string(c);
    }
    return out;
}

// A tmux pane's cells (plain and with their colours) and cursor.
struct Pane {
    std::vector<std::string> rows, looks;
    std::string cursor;  // "x,y\n"
};

// Plays `drawn` into a fresh tmux pane of `cols` x `rows` and reads it back
// once `expect` shows.
Pane play_in_tmux(const std::string& drawn, int cols, int rows, const std::string& expect) {
    Pane pane;
    char path[] = "/tmp/console_picture_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return pane;
    bool written = write(fd, drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    close(fd);
    if (!written) return pane;
    // A server of its own each time: one that is still going away would
    // refuse the next session.
    static int plays = 0;
    const std::string tmux = "tmux -L console-test-" + std::to_string(getpid()) + "-" +
                             std::to_string(++plays) + " -f /dev/null ";
    struct Server {  // the private tmux server goes, whatever happens below
        std::string tmux;
        ~Server() { run(tmux + "kill-server"); }
    } server{tmux};
    run(tmux + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " 'cat " + path + "; sleep 60'");
    std::string plain;
    for (int i = 0; i < 300; ++i) {  // a bounded wait for the pane to show it
        plain = run(tmux + "capture-pane -p");
        if (plain.find(expect) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pane.rows = lines_of(plain);
    pane.looks = lines_of(run(tmux + "capture-pane -p -e"));
    pane.cursor = run(tmux + "display -p '#{cursor_x},#{cursor_y}'");
    if (getenv("KEEP_PICTURE") == nullptr) unlink(path);
    return pane;
}

// What the renderer sent is played into a tmux pane of 80x25, and the
// pane's cells, colours and cursor are read back.
TEST_F(RendererPtyTest, PictureOnARealTerminal) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    setenv("TERM", "tmux-256color", 1);
    Console c(DisplayKind::terminal, slave_);
    c.write_stdout(
        bytes_of("\x1b[2J\x1b[1;31m\xc9\xcd\xbb WELCOME\x1b[0m"
                 "\x1b[6;11H\x1b[30;46mcyan\x1b[0m"));
    c.flush();
    ASSERT_TRUE(wait_for("cyan"));  // plain text while raw is off
    const size_t start = output().size();
    c.set_raw(true);
    // Later output reaches the terminal at the next flush.
    c.write_stdout(bytes_of("\x1b[8;1H\x1b[1;37;44m\xdb"));
    // The status bar as the console text services write it: cells only.
    c.screen().clear(24, 0, 24, 79, 0x1F);
    const std::string bar = "Rowan Pelly";
    for (size_t i = 0; i < bar.size(); ++i)
        c.screen().put(24, static_cast<int>(i), Cell{static_cast<uint8_t>(bar[i]), 0x1F});
    c.screen().move(10, 20);
    c.flush();
    std::string drawn = drawn_since(start);
    c.end();

    Pane pane = play_in_tmux(drawn, 80, 25, "Rowan Pelly");
    const std::vector<std::string>& rows = pane.rows;
    const std::string& cursor = pane.cursor;
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "\u2554\u2550\u2557 WELCOME");
    EXPECT_EQ(rows[5], "          cyan");
    EXPECT_EQ(rows[7], "\u2588");
    EXPECT_EQ(rows[24].substr(0, bar.size()), bar);
    EXPECT_EQ(cursor, "20,10\n");
    const std::vector<std::string>& looks = pane.looks;
    ASSERT_EQ(looks.size(), 25u);
    EXPECT_EQ(colours_before(looks[0], "\u2554"), "40,91");  // bright red on black
    EXPECT_EQ(colours_before(looks[5], "cyan"), "30,46");    // black on cyan
    EXPECT_EQ(colours_before(looks[7], "\u2588"), "44,97");  // bright white on blue
    EXPECT_EQ(colours_before(looks[24], "Rowan"), "44,97");
}

// On 80x24 the status bar has the last row and the text rows around the
// cursor the ones above it; the view moves only when the cursor leaves it.
TEST_F(RendererPtyTest, TerminalOneRowShortShowsTheRowsAroundTheCursor) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    setenv("TERM", "tmux-256color", 1);
    set_size(24, 80);
    Console c(DisplayKind::terminal, slave_);
    const size_t start = output().size();
    c.set_raw(true);
    std::string page = "\x1b[2J";
    for (int row = 1; row <= 24; ++row)
        page += "row " + std::to_string(row) + (row < 24 ? "\r\n" : "");
    c.write_stdout(bytes_of(page));
    c.screen().clear(24, 0, 24, 79, 0x1F);
    for (int i = 0; i < 6; ++i)
        c.screen().put(24, i, Cell{static_cast<uint8_t>("STATUS"[i]), 0x1F});
    c.flush();
    const std::string at_bottom = drawn_since(start);
    c.write_stdout(bytes_of("\x1b[12;1H"));  // the middle: still in the view
    c.flush();
    const std::string in_middle = drawn_since(start);
    c.write_stdout(bytes_of("\x1b[H"));  // the top row: the view follows
    c.flush();
    const std::string at_top = drawn_since(start);
    c.end();

    struct Stage {
        const std::string& drawn;
        const char *first, *last, *cursor;
    };
    const Stage stages[] = {
        {at_bottom, "row 2", "row 24", "6,22\n"},
        {in_middle, "row 2", "row 24", "0,10\n"},
        {at_top, "row 1", "row 23", "0,0\n"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.first + std::string(" ") + stage.cursor);
        Pane pane = play_in_tmux(stage.drawn, 80, 24, "STATUS");
        ASSERT_EQ(pane.rows.size(), 24u);
        EXPECT_EQ(pane.rows[0], stage.first);
        EXPECT_EQ(pane.rows[22], stage.last);
        EXPECT_EQ(pane.rows[23], "STATUS");
        EXPECT_EQ(pane.cursor, stage.cursor);
        EXPECT_EQ(colours_before(pane.looks[23], "STATUS"), "44,97");
    }
}

// Text scrolling past, drawn after every line, is moved up on the terminal
// instead of being sent again: the picture is the model's all the same, on
// a terminal whose new lines take the background colour (bce) and one whose
// do not, and on one a row short.
TEST_F(RendererPtyTest, ScrollingTextIsMovedUpNotSentAgain) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    struct Case {
        const char* term;
        int rows;
        bool bce;
    };
    for (Case k : {Case{"xterm-256color", 25, true}, Case{"tmux-256color", 25, false},
                   Case{"xterm-256color", 24, true}}) {
        SCOPED_TRACE(std::string(k.term) + " " + std::to_string(k.rows));
        setenv("TERM", k.term, 1);
        set_size(k.rows, 80);
        Console c(DisplayKind::terminal, slave_);
        const size_t start = output().size();
        c.set_raw(true);
        c.screen().clear(24, 0, 24, 79, 0x1F);
        for (int i = 0; i < 6; ++i)
            c.screen().put(24, i, Cell{static_cast<uint8_t>("STATUS"[i]), 0x1F});
        c.flush();
        const size_t first = drawn_since(start).size();
        size_t text = 0;
        for (int n = 1; n <= 60; ++n) {
            // As the door prints: the text rows scroll, the status bar stays.
            if (c.screen().row() == 23) {
                c.screen().scroll_up(0, 0, 23, 79, 1, 0x07);
                c.screen().move(23, 0);
            } else if (n > 1) {
                c.write_stdout(bytes_of("\r\n"));
            }
            const std::string line = "\x1b[3" + std::to_string(n % 7 + 1) + "mline " +
                                     std::to_string(n) + (n % 3 ? " of the text" : "");
            c.write_stdout(bytes_of(line));
            text += line.size() + 2;
            c.flush();
        }
        const std::string drawn = drawn_since(start);
        c.end();
        // Each frame sends about the line that came in, not every row; a
        // terminal without bce gets the new line's every cell.
        if (k.bce)
            EXPECT_LT(drawn.size() - first, 3 * text);
        else
            EXPECT_LT(drawn.size() - first, 60u * 2 * kCols);

        Pane pane = play_in_tmux(drawn, 80, k.rows, "line 60");
        ASSERT_EQ(pane.rows.size(), static_cast<size_t>(k.rows));
        const int top = k.rows == 25 ? 0 : 1;
        for (int at = 0; at < k.rows - 1; ++at) {
            std::string want = c.screen().row_text(at + top);
            want.erase(want.find_last_not_of(' ') + 1);
            EXPECT_EQ(pane.rows[at], want) << "row " << at;
        }
        EXPECT_EQ(pane.rows[k.rows - 1], "STATUS");
        EXPECT_EQ(colours_before(pane.looks[k.rows - 1], "STATUS"), "44,97");
        EXPECT_EQ(pane.rows[k.rows - 2], "line 60");
    }
}

// A type without an alternate screen (the Linux console, a VT100) keeps the
// picture after the end: the cursor stays where the door had it, so what
// the shell prints next comes below the door's text, not over its top rows.
TEST_F(RendererPtyTest, EndWithoutAlternateScreenLeavesTheCursorWhereTheDoorHadIt) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    for (const char* term : {"linux", "vt100"}) {
        SCOPED_TRACE(term);
        setenv("TERM", term, 1);
        Console c(DisplayKind::terminal, slave_);
        const size_t start = output().size();
        c.set_raw(true);
        // Lines scrolling past, a frame each: the text rows get a region of
        // their own on the terminal.
        auto show = [&](const std::string& text) {
            for (char ch : text) c.display_output(static_cast<uint8_t>(ch));
            c.flush();
        };
        for (int n = 1; n <= 30; ++n) show("line " + std::to_string(n) + "\r\n");
        show("\x1b[20;5Hend");
        c.set_raw(false);
        const size_t ended = output().size();
        // What the shell prints next.
        const std::string shell = "\r\nshell";
        ASSERT_EQ(write(slave_, shell.data(), shell.size()), static_cast<ssize_t>(shell.size()));
        ASSERT_TRUE(wait_for("shell", ended));
        const std::string drawn = drawn_since(start);
        c.end();

        Pane pane = play_in_tmux(drawn, 80, 25, "shell");
        ASSERT_EQ(pane.rows.size(), 25u);
        EXPECT_EQ(pane.rows[19], "lineend");
        EXPECT_EQ(pane.rows[20].substr(0, 6), "shell2");  // over "line 27"
        EXPECT_EQ(pane.cursor, "5,20\n");
    }
}

}  // namespace
}  // namespace pc::console
