// Local keystrokes from the sysop's terminal (a real pty here).
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/machine.h"

using pc::console::Console;
using pc::console::DisplayKind;
using pc::console::TerminalKeyboard;

namespace {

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

}  // namespace

TEST(TerminalKeyboard, BytesBecomeKeysOnlyWhileTheDisplayIsRawAndCtrlCIsBreak) {
    Pty pty;
    Console console(DisplayKind::none, -1);
    TerminalKeyboard keys(pty.slave, console);
    pc::KeyQueue q;
    ASSERT_EQ(write(pty.master, "ab\x03", 3), 3);
    usleep(20000);
    EXPECT_EQ(keys.fd(), -1);  // cooked: the terminal's lines are not ours
    EXPECT_FALSE(keys.pump(q));
    EXPECT_TRUE(q.empty());
    console.set_raw(true);
    EXPECT_EQ(keys.fd(), pty.slave);
    EXPECT_TRUE(keys.pump(q));  // Ctrl-C: the break, not a key
    EXPECT_EQ(q.pop(), 'a');
    EXPECT_EQ(q.pop(), 'b');
    EXPECT_TRUE(q.empty());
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
            TerminalKeyboard keys(pty.slave, console);
            pc::KeyQueue q;
            bool before = pc::end_requested();
            close(pty.master);
            pty.master = -1;
            keys.pump(q);
            _exit(!before && pc::end_requested() && keys.fd() == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
