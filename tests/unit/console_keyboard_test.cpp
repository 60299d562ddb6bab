// Local keystrokes from the sysop's terminal: the decoding of what the
// terminal sends, then the keyboard on a real pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/key_decoder.h"
#include "platform/console/keyboard.h"
#include "platform/host/signals.h"
#include "platform/machine/machine.h"
#include "support/simulated_clock.h"

using pc::Key;
using pc::console::Console;
using pc::console::DisplayKind;
using pc::console::KeyDecoder;
using pc::console::TerminalKeyboard;

namespace {

using std::chrono::milliseconds;

// A time on the decoder's clock, `ms` after its start.
pc::Clock::time_point at(int64_t ms) {
    return pc::Clock::time_point{} + milliseconds(ms);
}

std::vector<Key> drain(pc::KeyQueue& q) {
    std::vector<Key> out;
    while (!q.empty()) out.push_back(q.pop());
    return out;
}

struct Decoded {
    std::vector<Key> keys;
    bool brk = false;
};

// Feeds `bytes` in pieces of `piece` bytes, 1 ms apart (well inside the
// escape time), then lets the escape time run out.
Decoded decode(const std::string& bytes, size_t piece) {
    KeyDecoder d;
    pc::KeyQueue q;
    Decoded r;
    int64_t t = 1000;
    for (size_t i = 0; i < bytes.size(); i += piece, ++t) {
        auto chunk = reinterpret_cast<const uint8_t*>(bytes.data()) + i;
        r.brk |= d.feed({chunk, std::min(piece, bytes.size() - i)}, at(t), q);
        r.brk |= d.settle(at(t), q);  // a look that finds nothing new in between
    }
    r.brk |= d.settle(at(t + KeyDecoder::kEscapeMs), q);
    r.keys = drain(q);
    EXPECT_FALSE(d.deadline()) << "nothing may stay pending";
    return r;
}

struct Case {
    const char* what;
    std::string bytes;
    std::vector<Key> keys;
    bool brk = false;
};

// Extended keys are ASCII 0 with the scan code in the high byte.
constexpr Key x(uint8_t scan) {
    return static_cast<Key>(scan << 8);
}

const Case kCases[] = {
    // Plain bytes with the scan codes of their keys.
    {"letters and digits", "aZ1", {0x1E61, 0x2C5A, 0x0231}},
    {"Enter as CR and as LF", "\r\n", {0x1C0D, 0x1C0D}},
    {"Backspace as BS and as DEL", "\010\x7f", {0x0E08, 0x0E08}},
    {"Tab, space, Ctrl-A", "\t \001", {0x0F09, 0x3920, 0x1E01}},
    {"Ctrl-C is the break, never a key", "a\003b", {0x1E61, 0x3062}, true},
    {"lone Esc once its time is over", "\033", {0x011B}},
    {"Esc pressed twice", "\033\033", {0x011B, 0x011B}},

    // Alt as ESC before the key.
    {"Esc-prefix Alt+letters",
     "\033h\033J\033c\033a\033z",
     {x(0x23), x(0x24), x(0x2E), x(0x1E), x(0x2C)}},
    {"Esc-prefix Alt+digits", "\0331\0339\0330", {x(0x78), x(0x80), x(0x81)}},
    {"Esc-prefix Alt+O and Alt+[ alone", "\033O", {x(0x18)}},
    {"Esc-prefix Alt+[", "\033[", {x(0x1A)}},
    {"Esc-prefix Alt+Ctrl-C is still the break", "\033\003", {}, true},
    {"Esc-prefix Alt with a key the PC has no Alt code for", "\033\001q", {0x1071}},

    // Alt as 8-bit meta, where the byte cannot be UTF-8.
    {"meta Alt+A, Alt+Z, Alt+1 (never UTF-8)", "\xc1\xfa\xb1", {x(0x1E), x(0x2C), x(0x78)}},
    {"meta Alt+H: a lead byte left alone", "\xe8", {x(0x23)}},
    {"meta Alt+J then Alt+C: a lead byte with no continuation", "\xea\xe3", {x(0x24), x(0x2E)}},
    {"meta Alt+C before a plain letter", "\xe3k", {x(0x2E), 0x256B}},

    // UTF-8 to code page 437.
    {"UTF-8 e-acute, shade, nbsp", "\xc3\xa9\xe2\x96\x91\xc2\xa0", {0x82, 0xB0, 0xFF}},
    {"UTF-8 with no CP437 glyph is dropped", "\xf0\x9f\x98\x80\xe2\x82\xacq", {0x1071}},

    // Cursor and editing keys.
    {"xterm CSI arrows", "\033[A\033[B\033[C\033[D", {x(0x48), x(0x50), x(0x4D), x(0x4B)}},
    {"SS3 arrows (application mode)",
     "\033OA\033OB\033OC\033OD",
     {x(0x48), x(0x50), x(0x4D), x(0x4B)}},
    {"xterm Home/End", "\033[H\033[F\033OH\033OF", {x(0x47), x(0x4F), x(0x47), x(0x4F)}},
    {"Home/End as 1~ 4~ 7~ 8~",
     "\033[1~\033[4~\033[7~\033[8~",
     {x(0x47), x(0x4F), x(0x47), x(0x4F)}},
    {"Ins Del PgUp PgDn", "\033[2~\033[3~\033[5~\033[6~", {x(0x52), x(0x53), x(0x49), x(0x51)}},
    {"Shift+Tab", "\033[Z", {x(0x0F)}},

    // Function keys.
    {"F1-F4 as SS3", "\033OP\033OQ\033OR\033OS", {x(0x3B), x(0x3C), x(0x3D), x(0x3E)}},
    {"F1-F5 as VT220",
     "\033[11~\033[12~\033[13~\033[14~\033[15~",
     {x(0x3B), x(0x3C), x(0x3D), x(0x3E), x(0x3F)}},
    {"F6-F12",
     "\033[17~\033[18~\033[19~\033[20~\033[21~\033[23~\033[24~",
     {x(0x40), x(0x41), x(0x42), x(0x43), x(0x44), x(0x85), x(0x86)}},
    {"Linux console F1-F5", "\033[[A\033[[C\033[[E", {x(0x3B), x(0x3D), x(0x3F)}},

    // Modifiers: xterm's parameter, rxvt's own forms, Esc-prefix Alt.
    {"xterm Ctrl+Up, Alt+Left, Shift+Right",
     "\033[1;5A\033[1;3D\033[1;2C",
     {x(0x8D), x(0x9B), x(0x4D)}},
    {"xterm Ctrl+Alt: Alt wins; Meta is Alt", "\033[1;7H\033[1;9F", {x(0x97), x(0x9F)}},
    {"xterm modified F-keys",
     "\033[1;2P\033[1;5S\033[15;3~\033[24;2~",
     {x(0x54), x(0x61), x(0x6C), x(0x88)}},
    {"xterm Ctrl+PgUp, Ctrl+Del", "\033[5;5~\033[3;5~", {x(0x84), x(0x93)}},
    {"rxvt Shift and Ctrl arrows", "\033[a\033Ob\033Od", {x(0x48), x(0x91), x(0x73)}},
    {"rxvt $ ^ @ on numbered keys",
     "\033[2$\033[3^\033[6@\033[7$",
     {x(0x52), x(0x93), x(0x76), x(0x47)}},
    {"rxvt Shift+F3 and Shift+F10", "\033[25~\033[34~", {x(0x56), x(0x5D)}},
    {"Esc-prefix Alt on sequences", "\033\033[A\033\033OP\033\033[6~", {x(0x98), x(0x68), x(0xA1)}},

    // Unknown sequences go whole; what follows them is kept.
    {"unknown CSI", "\033[99~x\033[?25hy\033[12;40Rz", {0x2D78, 0x1579, 0x2C7A}},
    {"unknown SS3 and Linux console forms", "\033OZa\033[[Zb", {0x1E61, 0x3062}},
    {"a sequence cut off by the escape time", "\033[1;5", {}},
    {"a sequence broken by Ctrl-C keeps the break", "\033[1;\003q", {0x1071}, true},
    {"an overlong sequence goes up to its final byte",
     "\033[" + std::string(100, '1') + "Ab",
     {0x3062}},
};

TEST(KeyDecoder, SequencesBecomePcKeysWholeOrSplitAcrossReads) {
    for (const Case& c : kCases) {
        for (size_t piece : {c.bytes.size(), size_t{1}, size_t{2}}) {
            if (piece == 0) continue;
            Decoded d = decode(c.bytes, piece);
            EXPECT_EQ(d.keys, c.keys) << c.what << " (pieces of " << piece << ")";
            EXPECT_EQ(d.brk, c.brk) << c.what << " (pieces of " << piece << ")";
        }
    }
}

// ESC alone waits for the escape time; only a byte inside that time makes it
// Alt, and a look that found nothing after it makes it Esc.
TEST(KeyDecoder, EscWaitsForItsTimeThenIsEsc) {
    KeyDecoder d;
    pc::KeyQueue q;
    const uint8_t esc = 0x1B, h = 'h';
    EXPECT_FALSE(d.deadline());
    d.feed({&esc, 1}, at(100), q);
    ASSERT_TRUE(d.deadline());
    EXPECT_EQ(*d.deadline(), at(100 + KeyDecoder::kEscapeMs));
    d.settle(at(100 + KeyDecoder::kEscapeMs - 1), q);
    EXPECT_TRUE(q.empty()) << "settled before its time";
    d.feed({&h, 1}, at(100 + KeyDecoder::kEscapeMs - 1), q);  // still inside: Alt+H
    EXPECT_EQ(drain(q), std::vector<Key>{x(0x23)});
    EXPECT_FALSE(d.deadline());

    d.feed({&esc, 1}, at(200), q);
    d.settle(at(200 + KeyDecoder::kEscapeMs), q);
    d.feed({&h, 1}, at(300), q);  // after the time: Esc, then h
    EXPECT_EQ(drain(q), (std::vector<Key>{0x011B, 0x2368}));
    EXPECT_FALSE(d.deadline());
}

struct Pty {
    // Raw, as the display leaves the sysop's terminal.
    Pty() {
        termios t{};
        cfmakeraw(&t);
        EXPECT_EQ(openpty(&master, &slave, nullptr, &t, nullptr), 0);
    }
    ~Pty() {
        if (master >= 0) close(master);
        close(slave);
    }
    int master = -1, slave = -1;
};

// Until the pty has passed on what was written to its other end (a real
// terminal: the kernel delivers it when it does).
void until_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the pty delivered nothing";
}

// The keyboard's escape time runs on a clock of the test's own.
pc::SimulatedClock& test_clock() {
    static pc::SimulatedClock clock({12, 0, 0, 0});
    return clock;
}

// The keyboard on a pty, with the display's raw mode on.
struct RawKeyboard {
    RawKeyboard() { console.set_raw(true); }
    Pty pty;
    Console console{DisplayKind::none, -1};
    TerminalKeyboard keys{pty.slave, console, test_clock()};
    pc::KeyQueue q;
};

}  // namespace

TEST(TerminalKeyboard, BytesBecomeKeysOnlyWhileTheDisplayIsRawAndCtrlCIsBreak) {
    Pty pty;
    Console console(DisplayKind::none, -1);
    TerminalKeyboard keys(pty.slave, console, test_clock());
    pc::KeyQueue q;
    ASSERT_EQ(write(pty.master, "ab\003", 3), 3);
    until_readable(pty.slave);
    EXPECT_EQ(keys.fd(), -1);  // cooked: the terminal's lines are not ours
    EXPECT_FALSE(keys.pump(q));
    EXPECT_TRUE(q.empty());
    console.set_raw(true);
    EXPECT_EQ(keys.fd(), pty.slave);
    EXPECT_TRUE(keys.pump(q));  // Ctrl-C: the break, not a key
    EXPECT_EQ(q.pop(), 0x1E61);
    EXPECT_EQ(q.pop(), 0x3062);
    EXPECT_TRUE(q.empty());
}

// A sequence split across reads is put together; a lone Esc is held only
// as long as the keyboard says a wait may last.
TEST(TerminalKeyboard, SplitSequenceAndLoneEscAcrossPumps) {
    RawKeyboard raw;
    Pty& pty = raw.pty;
    TerminalKeyboard& keys = raw.keys;
    pc::KeyQueue& q = raw.q;
    EXPECT_EQ(keys.wake_ms(), -1);
    ASSERT_EQ(write(pty.master, "\033[", 2), 2);
    until_readable(pty.slave);
    EXPECT_FALSE(keys.pump(q));
    EXPECT_TRUE(q.empty());
    EXPECT_GE(keys.wake_ms(), 0);
    ASSERT_EQ(write(pty.master, "A", 1), 1);
    until_readable(pty.slave);
    keys.pump(q);
    EXPECT_EQ(drain(q), std::vector<Key>{x(0x48)});
    EXPECT_EQ(keys.wake_ms(), -1);
    q.release();  // the door took the arrow and asks again

    ASSERT_EQ(write(pty.master, "\033", 1), 1);
    until_readable(pty.slave);
    keys.pump(q);
    int wake = keys.wake_ms();
    ASSERT_GE(wake, 0);
    keys.pump(q);
    EXPECT_TRUE(q.empty()) << "Esc settled before its time";
    test_clock().advance(milliseconds(wake));  // what a wait would sleep
    keys.pump(q);
    EXPECT_EQ(drain(q), std::vector<Key>{0x011B});
    EXPECT_EQ(keys.wake_ms(), -1);
}

// A paste longer than the keyboard buffer is kept whole: what does not fit
// waits in the terminal until the door has read the keys before it.
TEST(TerminalKeyboard, PasteLongerThanTheBufferLosesNothing) {
    RawKeyboard raw;
    Pty& pty = raw.pty;
    TerminalKeyboard& keys = raw.keys;
    pc::KeyQueue& q = raw.q;
    std::string paste;
    for (int i = 0; i < 300; i++) paste += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(pty.master, paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    until_readable(pty.slave);
    std::string got;
    for (int round = 0; round < 50 && got.size() < paste.size(); round++) {
        until_readable(pty.slave);
        keys.pump(q);
        EXPECT_LT(q.size(), 64u);
        while (!q.empty()) got += static_cast<char>(q.pop() & 0xFF);
    }
    EXPECT_EQ(got, paste);
}

// An extended key holds the buffer: the keys typed after it in the same
// write stay in the terminal, for the shell Alt+J starts, until the buffer
// is released once the door has taken the key and asks again.
TEST(TerminalKeyboard, KeysAfterAnExtendedKeyStayInTheTerminal) {
    RawKeyboard raw;
    Pty& pty = raw.pty;
    TerminalKeyboard& keys = raw.keys;
    pc::KeyQueue& q = raw.q;
    ASSERT_EQ(write(pty.master, "a\033jexit\r", 8), 8);
    for (int i = 0; i < 100 && q.size() < 2; i++) {
        until_readable(pty.slave);
        keys.pump(q);
    }
    EXPECT_EQ(drain(q), (std::vector<Key>{0x1E61, x(0x24)}));
    keys.pump(q);  // taken, but not released yet
    EXPECT_TRUE(q.empty());
    // What the shell reads; a keyboard that took it leaves nothing, and the
    // test must then fail, not wait for it.
    pollfd left{pty.slave, POLLIN, 0};
    ASSERT_EQ(poll(&left, 1, 0), 1) << "the keys after Alt+J were taken from the terminal";
    char rest[16] = {};
    EXPECT_EQ(read(pty.slave, rest, sizeof rest), 5);
    EXPECT_STREQ(rest, "exit\r");

    // Released: the keyboard reads on.
    ASSERT_EQ(write(pty.master, "\033[Bok", 5), 5);
    until_readable(pty.slave);
    q.release();
    keys.pump(q);
    EXPECT_EQ(drain(q), std::vector<Key>{x(0x50)});
    q.release();
    keys.pump(q);
    EXPECT_EQ(drain(q), (std::vector<Key>{0x186F, 0x256B}));
}

// A terminal that went away ends the run as a hang-up and is not watched
// any more, so waits cannot spin on it. Run in a child: the end request is
// program-wide.
TEST(TerminalKeyboardDeathTest, HungUpTerminalEndsTheRun) {
    EXPECT_EXIT(
        {
            Pty pty;
            Console console(DisplayKind::none, -1);
            console.set_raw(true);
            TerminalKeyboard keys(pty.slave, console, test_clock());
            pc::KeyQueue q;
            bool before = pc::end_requested();
            close(pty.master);
            pty.master = -1;
            keys.pump(q);
            _exit(!before && pc::end_requested() && keys.fd() == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
