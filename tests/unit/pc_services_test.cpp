// The PC's services as the door calls them: interrupts 10h and 21h, the
// console text services, standard output and sleeping, on a simulated PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/host/signals.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"
#include "support/serial_fake.h"
#include "support/simulated_clock.h"

namespace {

class QueueKeyboard : public pc::Keyboard {
  public:
    // Takes keys as a real keyboard does: only while the buffer has room,
    // the rest left where it was typed.
    bool pump(pc::KeyQueue& q) override {
        ++pumps;
        size_t taken = 0;
        while (taken < pending.size() && q.room() > 1) q.push(pending[taken++]);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(taken));
        return false;
    }
    int wake_ms() const override { return wake; }
    std::vector<pc::Key> pending;
    int wake = -1;
    int pumps = 0;
};

class PcServices : public ::testing::Test {
  protected:
    PcServices()
        : clock_({23, 59, 58, 50}),
          console_(pc::console::DisplayKind::none, -1, clock_),
          driver_([](int) { return std::string("fake"); },
                  [this](int, std::string_view, std::string&) {
                      return pc::serial::make_fake(pc::serial::FakeScript{}, caller_,
                                                   [this] { return clock_.seconds_since_boot(); });
                  },
                  [this](int ms) { machine_.idle(ms); }, [](std::string_view) {}, clock_) {
        machine_.clock = &clock_;
        machine_.console = &console_;
        machine_.keyboard = &keys_;
        machine_.serial = &driver_;
        pc::install(&machine_);
    }

    pc::console::Screen& screen() { return console_.screen(); }

    pc::Machine machine_;
    std::shared_ptr<pc::serial::FakeCapture> caller_ = std::make_shared<pc::serial::FakeCapture>();
    pc::SimulatedClock clock_;
    pc::console::Console console_;
    QueueKeyboard keys_;
    pc::serial::Driver driver_;
};

REGS call(int intno, uint8_t ah, uint8_t al = 0) {
    REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    int86(intno, &r, &r);
    return r;
}

}  // namespace

TEST_F(PcServices, BiosCursorAndScrollWindow) {
    REGS r{};
    r.h.ah = 0x02;
    r.h.dh = 23;
    r.h.dl = 79;
    int86(0x10, &r, &r);
    r = call(0x10, 0x03);
    EXPECT_EQ(r.h.dh, 23);
    EXPECT_EQ(r.h.dl, 79);

    for (int row = 0; row < 25; row++)
        screen().put(row, 0, {static_cast<uint8_t>('A' + row), 0x1F});
    r = REGS{};
    r.h.ah = 0x06;
    r.h.al = 1;
    r.h.bh = 0x07;
    r.h.ch = 0;
    r.h.cl = 0;
    r.h.dh = 23;
    r.h.dl = 79;
    int86(0x10, &r, &r);
    EXPECT_EQ(screen().at(0, 0).ch, 'B');
    EXPECT_EQ(screen().at(22, 0).ch, 'X');
    EXPECT_EQ(screen().at(23, 0), (pc::console::Cell{' ', 0x07}));  // new blank line
    EXPECT_EQ(screen().at(24, 0).ch, 'Y');                          // outside the window: stays
}

TEST_F(PcServices, ConsoleTextServicesWriteCellsOnly) {
    gotoxy(1, 25);
    textbackground(1);
    textcolor(15);
    cprintf("%-31.31s%48s", "A caller with a rather long name indeed", "");
    EXPECT_EQ(wherex(), 80);
    EXPECT_EQ(wherey(), 25);
    EXPECT_EQ(screen().at(24, 0), (pc::console::Cell{'A', 0x1F}));
    EXPECT_EQ(screen().at(24, 30).ch, 'm');
    EXPECT_EQ(screen().at(24, 31), (pc::console::Cell{' ', 0x1F}));
    EXPECT_EQ(screen().at(24, 79), (pc::console::Cell{' ', 0x07}));  // column 80 untouched
    EXPECT_EQ(screen().at(0, 0).ch, ' ');                            // nothing scrolled
    EXPECT_EQ(console_.transcript(), "");  // neither the ANSI driver nor standard output
    gotoxy(0, 5);                          // off the screen: ignored
    gotoxy(81, 5);
    EXPECT_EQ(wherey(), 25);
}

TEST_F(PcServices, DisplayOutputAndStandardOutputReachTheConsole) {
    REGS r{};
    r.h.ah = 0x02;
    for (char c : std::string("\x1b[1;31mHi")) {
        r.h.dl = static_cast<uint8_t>(c);
        int86(0x21, &r, &r);
    }
    EXPECT_EQ(screen().at(0, 0), (pc::console::Cell{'H', 0x0C}));
    dos_puts("\nsysop\n");
    EXPECT_EQ(console_.stdout_bytes(), "\r\nsysop\r\n");
    EXPECT_EQ(console_.transcript(), "\x1b[1;31mHi\r\nsysop\r\n");
    EXPECT_EQ(screen().row_text(1).substr(0, 5), "sysop");
}

TEST_F(PcServices, KeysArriveOneAtATimeAndExtendedKeysInTwo) {
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0);
    keys_.pending = {'a', 0x2300};  // 'a', then Alt+H
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0xFF);
    EXPECT_EQ(call(0x21, 0x08).h.al, 'a');
    EXPECT_EQ(call(0x21, 0x08).h.al, 0);
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0xFF);  // the scan code is still to come
    EXPECT_EQ(call(0x21, 0x08).h.al, 0x23);
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0);
}

// An extended key holds the keyboard: what was typed after it stays where
// it was typed (for the shell Alt+J starts) while the key waits in the
// buffer behind another and while the program acts on it, however often
// the keyboard is looked at meanwhile; the program asking for a key again
// ends the hold.
TEST_F(PcServices, AnExtendedKeyHoldsTheKeyboardUntilTheProgramAsksAgain) {
    keys_.pending = {'a', 0x2400, 'l', 's'};  // 'a', Alt+J, then "ls"
    auto looks_leave_ls = [this] {
        machine_.idle(1);
        machine_.look_at_keyboard();
        return keys_.pending.size() == 2;
    };
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0xFF);
    EXPECT_EQ(call(0x21, 0x08).h.al, 'a');
    EXPECT_TRUE(looks_leave_ls()) << "taken with Alt+J still in the buffer";
    EXPECT_EQ(call(0x21, 0x0B).h.al, 0xFF);
    EXPECT_EQ(call(0x21, 0x08).h.al, 0);
    EXPECT_TRUE(looks_leave_ls()) << "taken between the 0 and the scan code";
    EXPECT_EQ(call(0x21, 0x08).h.al, 0x24);
    EXPECT_TRUE(looks_leave_ls()) << "taken while the hot key runs";
    ASSERT_EQ(call(0x21, 0x0B).h.al, 0xFF) << "the keyboard stays held";
    EXPECT_EQ(call(0x21, 0x08).h.al, 'l');
    EXPECT_EQ(call(0x21, 0x08).h.al, 's');
}

// During continuous output the program reads its keyboard only once the
// clock has moved on by key_check_interval, and then within key_check_calls
// calls, so a key is seen within milliseconds without a read per byte.
TEST_F(PcServices, ContinuousOutputReadsTheKeyboardOncePerInterval) {
    machine_.key_check_interval = std::chrono::milliseconds(2);
    auto cursor_reads = [](int n) {
        for (int i = 0; i < n; ++i) call(0x10, 0x03);
    };
    cursor_reads(64);  // the first look reads it
    int first = keys_.pumps;
    EXPECT_EQ(first, 1);
    cursor_reads(10 * 64);
    EXPECT_EQ(keys_.pumps, first);  // no time has passed
    clock_.advance(std::chrono::milliseconds(2));
    keys_.pending = {'k'};
    cursor_reads(64);
    EXPECT_EQ(keys_.pumps, first + 1);
    EXPECT_FALSE(machine_.keys.empty());
}

// A keyboard holding a partly received key cuts the wait short, so the key
// is settled on time however long the door meant to wait.
TEST_F(PcServices, IdleWaitEndsWhenTheKeyboardMustBeLookedAtAgain) {
    auto start = clock_.now();
    keys_.wake = 3;
    machine_.idle(1000);
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(3));
    keys_.wake = -1;
    machine_.idle(1000);
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(1003));
}

// A door polling for a key (input status, then the time of day) sleeps
// until the clock's second changes: it sees every second in turn, and polls
// about once a second instead of fifty times. A sleep is one wait.
TEST_F(PcServices, WaitsLastUntilTheNextSecondOfTheClock) {
    int polls = 0;
    std::vector<int> seconds;
    double start = clock_.seconds_since_boot();
    while (clock_.seconds_since_boot() - start < 10) {
        ASSERT_EQ(call(0x21, 0x0B).h.al, 0);
        ++polls;
        int second = call(0x21, 0x2C).h.dh;
        if (seconds.empty() || seconds.back() != second) seconds.push_back(second);
    }
    ASSERT_GE(seconds.size(), 10u);
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], (seconds[i - 1] + 1) % 60);
    EXPECT_LE(polls, 12);

    int pumps = keys_.pumps;
    dos_sleep(3);
    EXPECT_LE(keys_.pumps - pumps, 2);
}

TEST_F(PcServices, TimeOfDayAndSleepFollowTheClockAcrossMidnight) {
    REGS t = call(0x21, 0x2C);
    EXPECT_EQ(t.h.ch, 23);
    EXPECT_EQ(t.h.cl, 59);
    EXPECT_EQ(t.h.dh, 58);
    auto before = clock_.now();
    dos_sleep(2);
    EXPECT_GE(clock_.now() - before, std::chrono::seconds(2));
    EXPECT_LT(clock_.now() - before, std::chrono::milliseconds(2100));
    t = call(0x21, 0x2C);
    EXPECT_EQ(t.h.ch, 0);
    EXPECT_EQ(t.h.cl, 0);
    EXPECT_EQ(t.h.dh, 0);
}

TEST_F(PcServices, RawBitOfHandleOneDrivesTheConsole) {
    REGS r{};
    r.x.ax = 0x4400;
    r.x.bx = 1;
    int86(0x21, &r, &r);
    EXPECT_EQ(r.x.dx, 0x80D3);
    r.h.dh = 0;
    r.h.dl |= 0x20;
    r.x.ax = 0x4401;
    int86(0x21, &r, &r);
    EXPECT_TRUE(console_.raw());
    r.x.ax = 0x4400;
    int86(0x21, &r, &r);
    EXPECT_EQ(r.x.dx, 0x80F3);  // the device bits stay as they were
    r.x.ax = 0x4401;
    r.h.dh = 0;
    r.h.dl &= ~0x20;
    int86(0x21, &r, &r);
    EXPECT_FALSE(console_.raw());
    r.x.ax = 0x4400;
    r.x.bx = 7;  // not a handle the console owns
    int86(0x21, &r, &r);
    EXPECT_EQ(r.x.cflag, 1);
}

TEST_F(PcServices, DriveAndDirectoryCanBeRestored) {
    EXPECT_EQ(call(0x21, 0x19).h.al, 2);  // C:
    char start[PATH_MAX];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    char dir[65];
    ASSERT_EQ(dos_getcurdir(0, dir), 0);
    EXPECT_NE(dir[0], '\\');
    ASSERT_EQ(dos_chdir("\\TMP"), 0);  // /tmp, found without regard to case
    char now[PATH_MAX];
    EXPECT_STREQ(getcwd(now, sizeof now), "/tmp");
    std::string back = std::string("\\") + dir;
    ASSERT_EQ(dos_chdir(back.c_str()), 0);
    EXPECT_STREQ(getcwd(now, sizeof now), start);
    EXPECT_EQ(dos_getcurdir(1, dir), -1);  // A: does not exist

    // Deeper than the 64 characters DOS reports: changing back to what was
    // reported still finds the directory.
    std::string deep = "/tmp/gazetron-deep-" + std::string(60, 'd') + "/sub";
    std::filesystem::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    ASSERT_EQ(dos_getcurdir(0, dir), 0);
    EXPECT_EQ(std::strlen(dir), 64u);
    ASSERT_EQ(dos_chdir("\\"), 0);
    back = std::string("\\") + dir;
    ASSERT_EQ(dos_chdir(back.c_str()), 0);
    EXPECT_EQ(std::string(getcwd(now, sizeof now)), deep);
    ASSERT_EQ(chdir(start), 0);
    std::filesystem::remove_all(deep.substr(0, deep.size() - 4));
}

TEST_F(PcServices, OutputKeepsFlowingToTheCallerDuringASleep) {
    REGS r{};
    r.h.ah = 0x04;
    int86(0x14, &r, &r);
    ASSERT_EQ(r.x.ax, 0x1954);
    for (char c : std::string("bye")) {
        r.h.ah = 0x0B;
        r.h.al = static_cast<uint8_t>(c);
        int86(0x14, &r, &r);
        ASSERT_EQ(r.x.ax, 1);
    }
    EXPECT_EQ(caller_->sent, "");  // queued: transmit-no-wait makes no write
    dos_sleep(1);
    EXPECT_EQ(caller_->sent, "bye");
}

// The PC's state is its Machine's: a second machine in the same process
// gets DOS handles of its own and no end request acted on before it.
TEST_F(PcServices, ASecondMachineInOneProcessStartsFresh) {
    char tmpl[] = "/tmp/gazetron-fresh-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string file = (dir / "open.txt").string();
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    for (int i = 0; i < DOS_MAX_FILES; ++i) ASSERT_NE(dos_fopen(file.c_str(), "rb"), nullptr);
    EXPECT_EQ(dos_fopen(file.c_str(), "rb"), nullptr);  // every handle in use
    pc::end_flag = 1;
    EXPECT_TRUE(pc::hang_up_on_end_request());
    EXPECT_TRUE(machine_.hung_up_for_end);

    pc::Machine second;
    second.clock = &clock_;
    second.console = &console_;
    second.keyboard = &keys_;
    second.serial = &driver_;
    pc::install(&second);
    EXPECT_FALSE(second.hung_up_for_end);
    EXPECT_FALSE(second.ending);
    EXPECT_STREQ(dos_file_error(), "");
    DOSFILE* f = dos_fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(dos_fcloseall(), 1);
    pc::end_flag = 0;

    pc::install(&machine_);
    EXPECT_EQ(dos_fcloseall(), DOS_MAX_FILES);
    std::filesystem::remove_all(dir);
}
