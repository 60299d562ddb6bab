// The output engine and the call timer: what reaches both sides, the
// status bar, the scroll under it, the warning and the logoff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"
#include "harness.h"
#include "support/simulated_clock.h"

using scenario::Result;
using scenario::Scenario;

namespace {

const char kLocalClear[] = "\x1b[0;2m\x1b[2J";

struct Node {
    bool remote = true;
    bool ansi = true;
    pc::TimeOfDay start{12, 0, 0, 50};
};

// Runs `body` after the start-up steps that matter here (drop file, port),
// without an exit handler, so the caller's bytes are exactly the body's.
Result run_body(const Node& n, std::function<void()> body,
                std::function<std::string()> probe = nullptr) {
    Scenario s;
    s.start = n.start;
    s.files["node/DORINFO1.DEF"] = scenario::lines(
        {"HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM2", n.remote ? "2400 BAUD,N,8,1" : "0", "0",
         "PAT", "EXAMPLE", "SOMEWHERE", n.ansi ? "1" : "0", "50", "30"});
    s.program = [body] {
        std::strcpy(path, "node\\");
        READINFO();
        FOSSIL(4, 0);
        body();
    };
    s.probe = probe;
    Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    return r;
}

// Moves the start of the run back so that `elapsed` seconds have gone by.
void elapsed(long seconds) {
    rg.h.ah = 0x2C;
    int86(0x21, &rg, &rg);
    long now = rg.h.ch * 3600L + rg.h.cl * 60L + rg.h.dh - seconds;
    while (now < 0) now += 86400;
    starter = {(unsigned char)(now / 3600), (unsigned char)(now / 60 % 60),
               (unsigned char)(now % 60), 0};
}

pc::SimulatedClock& sim_clock() {
    return *static_cast<pc::SimulatedClock*>(pc::machine().clock);
}

std::string timer_state() {
    return "time=" + std::to_string(door_time) + " warned=" + std::to_string(warned) +
           " bye=" + std::to_string(byebye) + " limit=" + std::to_string(timelimit);
}

}  // namespace

TEST(Output, RewriteRulesOnBothSides) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // one PRINTM each
        std::string both;                // what each side gets
        std::string caller = "";         // what the caller gets, when it differs
    };
    const Case cases[] = {
        {"CR LF makes an empty line", {"A\r\nB"}, "A\n\r\n\rB"},
        {"BEL never leaves",
         {"a\x07"
          "b\x07"},
         "ab"},
        {"tab is four spaces", {"a\tb"}, "a    b"},
        {"other escapes pass", {"\x1b[1;31mX\x1b[0m"}, "\x1b[1;31mX\x1b[0m"},
        {"clear code split over two calls passes unchanged",
         {"ab\x1b[2", "Jcd"},
         "ab\x1b[2Jcd",
         "ab\x1b[2J\x1b[Hcd"},
        {"BEL inside a clear code hides it", {"\x1b[2\x07J"}, "\x1b[2J", "\x1b[2J\x1b[H"},
        {"an escape restarts a clear code",
         {"\x1b[\x1b[2", "J\x1b[2K"},
         "\x1b[\x1b[2J\x1b[2K",
         "\x1b[\x1b[2J\x1b[H\x1b[2K"},
        {"a clear code begun after other sequences of a run",
         {"x\x1b[1mab\x1b[2", "J"},
         "x\x1b[1mab\x1b[2J",
         "x\x1b[1mab\x1b[2J\x1b[H"},
        {"a clear code completed where a run with sequences starts",
         {"ab\x1b[", "2J\x1b[1m!\x1b[0m"},
         "ab\x1b[2J\x1b[1m!\x1b[0m",
         "ab\x1b[2J\x1b[H\x1b[1m!\x1b[0m"},
        {"a broken clear code and a new one in the same run",
         {"ab\x1b[2", "K\x1b[1mz\x1b[", "2J"},
         "ab\x1b[2K\x1b[1mz\x1b[2J",
         "ab\x1b[2K\x1b[1mz\x1b[2J\x1b[H"},
        {"empty text", {""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts = c.texts;
        Result r = run_body(Node{}, [texts] {
            for (const std::string& t : texts) PRINTM(t.c_str());
        });
        // A clear the caller is sent whole homes the cursor there too.
        EXPECT_EQ(r.caller, c.caller.empty() ? c.both : c.caller);
        EXPECT_EQ(r.console, c.both);
    }
}

TEST(Output, ClearCodeAndFormFeedClearBothScreens) {
    for (const char* text : {"ab\x1b[2Jcd",
                             "ab\x0c"
                             "cd"}) {
        Result r = run_body(Node{}, [text] { PRINTM(text); });
        EXPECT_EQ(r.caller, std::string("ab\x1b[0;30m\x1b[0m\x1b[2J\x1b[H") + "cd");
        EXPECT_EQ(r.console, std::string("ab\x1b[0;30m") + kLocalClear + "cd");
        ASSERT_EQ(r.screen.size(), 25u);
        EXPECT_EQ(r.screen[0].substr(0, 3), "cd ");
        // The name field was drawn again on the cleared screen.
        EXPECT_EQ(r.screen[24].substr(0, 31), "PAT EXAMPLE" + std::string(20, ' '));
    }
}

TEST(Output, ClearSequencesPerModeAndNothingOfferedLocally) {
    Node plain;
    plain.ansi = false;
    Result r = run_body(plain, [] { CLS(); });
    EXPECT_EQ(r.caller, "\x0c");
    EXPECT_EQ(r.console, kLocalClear);

    Node local;
    local.remote = false;
    r = run_body(local, [] {
        PRINTM("text\x0c\n");
        CLS();
        printfm("%s %d", "more", 5);
    });
    EXPECT_EQ(r.driver_calls, "");
    EXPECT_EQ(r.caller, "");
    EXPECT_EQ(r.console, std::string("text\x1b[0;30m") + kLocalClear + "\n\r\x1b[0;30m" +
                             kLocalClear + "more 5");

    // PRINTG in plain mode does nothing at all, not even a tick.
    r = run_body(
        plain,
        [] {
            lastsec = 99;
            PRINTG("\x1b[1m");
        },
        [] { return std::to_string(lastsec); });
    EXPECT_EQ(r.caller, "");
    EXPECT_EQ(r.probe, "99");
}

TEST(Output, TextAreaScrollsUnderTheStatusBar) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int mark_row;  // where the marker ends up, 0-based
        int mark_col;
        char mark;
    };
    const Case cases[] = {
        {"line feed on row 24", [] { PRINTM("\x1b[24;1HX\n"); }, 22, 0, 'X'},
        {"character in column 80 of row 24", [] { PRINTM("\x1b[24;80HZ"); }, 22, 79, 'Z'},
        {"escape to row 25", [] { PRINTM("\x1b[24;5HY\x1b[25;1H"); }, 22, 4, 'Y'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void()> body = c.body;
        Result r = run_body(
            Node{},
            [body] {
                PRINT_STAT();
                PRINTM("top");
                body();
            },
            [] { return std::to_string(wherey()) + "," + std::to_string(wherex()); });
        ASSERT_EQ(r.screen.size(), 25u);
        EXPECT_EQ(r.screen[c.mark_row][c.mark_col], c.mark);
        EXPECT_EQ(r.screen[0].substr(0, 3), "   ");  // "top" scrolled away
        EXPECT_EQ(r.probe, "24,1");
        EXPECT_EQ(r.screen[24].substr(0, 11), "PAT EXAMPLE");
        EXPECT_EQ(r.attrs[24][0], 0x1F);
    }

    // A call that starts on row 25 writes its first byte there; the check
    // after it brings the cursor back, and the rest of the text goes on
    // row 24, not along the status bar.
    Result r = run_body(
        Node{},
        [] {
            PRINT_STAT();
            gotoxy(3, 25);
            PRINTM("QRS");
        },
        [] { return std::to_string(wherey()) + "," + std::to_string(wherex()); });
    EXPECT_EQ(r.screen[24].substr(0, 11), "PAQ EXAMPLE");
    EXPECT_EQ(r.screen[23].substr(0, 2), "RS");
    EXPECT_EQ(r.probe, "24,3");
}

TEST(StatusBar, NameFieldAndClockField) {
    Node n;
    n.remote = false;
    n.start = {12, 0, 1, 50};  // the clock draws when the second changes
    Result r = run_body(n, [] {
        std::snprintf(username, sizeof username, "%s", "Abcdefghijklmnopqrstuvwxyz012345678");
        PRINT_STAT();
        PRINTM("");  // a tick in a new second draws the clock
    });
    ASSERT_EQ(r.screen.size(), 25u);
    const std::string& bar = r.screen[24];
    EXPECT_EQ(bar.substr(0, 31), std::string("Abcdefghijklmnopqrstuvwxyz01234"));
    EXPECT_EQ(bar.substr(31, 33), std::string(33, ' '));
    EXPECT_EQ(bar.substr(64, 14), "030 | 12:00:01");
    EXPECT_EQ(bar.substr(78, 1), " ");
    for (int col = 0; col < 79; col++) EXPECT_EQ(r.attrs[24][col], 0x1F) << col;
    EXPECT_EQ(r.attrs[24][79], 0x07);  // column 80 is never written

    // Two ticks within one second draw the clock once.
    r = run_body(n, [] {
        PRINTM("");
        gotoxy(65, 25);
        cprintf("overwritten");
        PRINTM("");
    });
    EXPECT_EQ(r.screen[24].substr(64, 11), "overwritten");

    // Five-digit minutes: the field moves left so that it still ends at
    // column 79; a write to column 80 would scroll the whole screen.
    r = run_body(n, [] {
        timelimit = 20000;
        PRINT_STAT();
        PRINTM("\x1b[1;1Hrow one");
    });
    ASSERT_EQ(r.screen.size(), 25u);
    EXPECT_EQ(r.screen[0].substr(0, 7), "row one");
    EXPECT_EQ(r.screen[24].substr(0, 11), "PAT EXAMPLE");
    EXPECT_EQ(r.screen[24].substr(63, 16), "20000 | 12:00:01");
    EXPECT_EQ(r.attrs[24][78], 0x1F);
    EXPECT_EQ(r.attrs[24][79], 0x07);
}

TEST(Timer, WarningAndLogoffAtTheLimit) {
    struct Case {
        long elapsed;       // seconds at the tick, with 30 minutes allowed
        const char* shows;  // what the tick printed
        int code;
    };
    const Case cases[] = {
        {1679, "", 0},  // 121 s left
        {1680, "", 0},  // 120 s left
        {1681, "\n\rWARNING: 2 minutes remaining.", 0},
        {1739, "\n\rWARNING: 2 minutes remaining.", 0},
        {1740, "\n\rWARNING: 1 minutes remaining.", 0},
        {1800, "\n\rWARNING: 0 minutes remaining.\n\rSorry, time to logoff...\n\r", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        long secs = c.elapsed;
        Result r = run_body(Node{}, [secs] {
            elapsed(secs);
            PRINTM("");
            PRINTM("!");  // a later tick repeats nothing
        });
        std::string expect = c.shows;
        if (Result::count(expect, "Sorry") == 0) expect += "!";
        EXPECT_EQ(r.caller, expect);
        EXPECT_EQ(r.console, expect);
        EXPECT_EQ(r.exit_code, c.code);
    }
}

TEST(Timer, LogoffDrainsAndEndsWithCodeZero) {
    Scenario s;
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files["node/DORINFO1.DEF"] = scenario::lines(
        {"BBS", "S", "Y", "COM2", "2400 BAUD,N,8,1", "0", "PAT", "EXAMPLE", "X", "1", "50", "0"});
    s.args = {"node\\"};
    // A limit of 0 minutes: the colour line's tick warns, and the tick that
    // ends the warning logs off.
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller,
              "\x1b[0;1;37m\n\rWARNING: 0 minutes remaining.\n\rSorry, time to logoff...\n\r\n\r");
    size_t bye = r.driver_calls.find("03");
    ASSERT_NE(bye, std::string::npos);
    // The logoff drains before the program ends; the exit handler drains and
    // releases after it.
    EXPECT_NE(r.driver_calls.find("03 05", bye), std::string::npos) << r.driver_calls;
    EXPECT_EQ(Result::count(r.log, "exit handler"), 1);
}

TEST(Timer, AnEndUnderWayKeepsItsCode) {
    // The exit handler's line end ticks the timer. When the limit falls on
    // that tick, the run that is already ending must not be logged off a
    // second time with code 0.
    struct Case {
        const char* name;
        uint16_t minutes;
        pc::serial::FakeScript caller;
        int code;
    };
    pc::serial::FakeScript lost;
    pc::serial::FakeEvent off;
    off.kind = pc::serial::FakeEvent::Kind::carrier_off;
    off.at = 179.5;  // the carrier check's grace runs past the limit
    lost.events = {off};
    pc::serial::FakeScript silent;
    silent.signature = 0;
    const Case cases[] = {
        {"carrier lost just before the limit", 3, lost, 1},
        {"driver does not answer, no minutes", 0, silent, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.args = {"node\\"};
        s.files["gazetron.cfg"] = "1\r\nA1\r\nNews\r\n0\r\n";
        s.files["node/DORINFO1.DEF"] =
            scenario::lines({"BBS", "S", "Y", "COM2", "2400 BAUD,N,8,1", "0", "PAT", "EXAMPLE", "X",
                             "1", "50", std::to_string(c.minutes)});
        s.caller = c.caller;
        // A key of the sysop's keeps the menu's idle window open.
        scenario::KeyEvent key;
        key.at = 100;
        key.keys = {0x3B << 8};
        s.keys = {key};
        Result r = scenario::run(s);
        EXPECT_EQ(r.exit_code, c.code) << r.stdout_bytes;
        EXPECT_EQ(r.console.find("Sorry, time to logoff"), std::string::npos);
        EXPECT_EQ(Result::count(r.log, "exit requested in handler"), 0) << r.log;
    }
}

TEST(Timer, ReArmAfterMinutesAreAdded) {
    Result r = run_body(
        Node{},
        [] {
            elapsed(1681);
            PRINTM("");  // warning
            timelimit = 31;
            PRINTM("");  // 179 s left: re-armed
            sim_clock().advance(std::chrono::seconds(60));
            PRINTM("");  // 119 s left: the warning again
        },
        timer_state);
    EXPECT_EQ(Result::count(r.caller, "WARNING: 2 minutes remaining."), 2) << r.caller;
    EXPECT_EQ(r.probe, "time=1741 warned=1 bye=0 limit=31");
}

TEST(Timer, ElapsedSecondsAcrossMidnightBeyondSixteenBitsAndAClockSetBack) {
    Node n;
    n.remote = false;
    n.start = {0, 0, 10, 0};
    Result r = run_body(
        n,
        [] {
            starter = {23, 59, 30, 0};
            PRINTM("");
        },
        timer_state);
    EXPECT_EQ(r.probe, "time=40 warned=0 bye=0 limit=30");

    n.start = {20, 0, 0, 0};
    r = run_body(
        n,
        [] {
            starter = {0, 0, 0, 0};
            timelimit = 1440;
            PRINTM("");
        },
        timer_state);
    EXPECT_EQ(r.probe, "time=72000 warned=0 bye=0 limit=1440");

    // A clock set back neither counts backwards nor logs off, up to just
    // under the twelve hours beyond which a reading counts as the next day;
    // counting goes on from the new reading.
    n.start = {12, 0, 0, 0};
    for (long back : {600L, 11 * 3600L + 59 * 60}) {
        SCOPED_TRACE(back);
        r = run_body(
            n,
            [back] {
                sim_clock().advance(std::chrono::seconds(30));
                PRINTM("");
                sim_clock().advance(std::chrono::seconds(-back));
                PRINTM("");
                sim_clock().advance(std::chrono::seconds(5));
                PRINTM("");
            },
            timer_state);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.probe, "time=35 warned=0 bye=0 limit=30");
        EXPECT_EQ(r.console.find("logoff"), std::string::npos);
    }
}

TEST(Timer, WarningInsideANestedCallLeavesTheTextIntact) {
    Result r = run_body(Node{}, [] {
        elapsed(1681);
        printfm("%s\t%s", "left", "right");
    });
    EXPECT_EQ(r.caller, "left    \n\rWARNING: 2 minutes remaining.right");
}

TEST(Output, OverlongFormattedTextIsCut) {
    Node n;
    n.remote = false;
    Result r = run_body(n, [] {
        std::string big(1000, 'x');
        printfm("%s", big.c_str());
    });
    EXPECT_EQ(r.console, std::string(317, 'x'));
}
