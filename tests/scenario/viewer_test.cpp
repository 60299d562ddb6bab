// The news item viewer: pages, pauses, the continue prompt and its idle
// window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"
#include "fixtures.h"
#include "support/simulated_clock.h"

using namespace scenario;

namespace {

const char kPrompt[] = "Hit [Enter] to continue";
const std::string kErase = [] {
    std::string e;
    for (int i = 0; i < 23; i++) e += "\b \b";
    return e;
}();

struct View {
    bool remote = true;
    bool ansi = true;
    std::string name = "nwsfile1.ANS";
    int pause = 0;
    std::map<std::string, std::string> files;
    std::vector<KeyEvent> keys;
    std::vector<pc::serial::FakeEvent> caller;
};

// Shows one item with READTEXT and reports, on standard output, the name
// it ended with and the seconds the timer counted.
Result view(const View& v) {
    Scenario s;
    s.files = v.files;
    s.files["node/DORINFO1.DEF"] = drop_file(v.remote, v.ansi);
    s.keys = v.keys;
    s.caller.events = v.caller;
    std::string name = v.name;
    int pause = v.pause;
    s.program = [name, pause] {
        std::strcpy(path, "node\\");
        READINFO();
        dos_atexit(deinitialize);
        FOSSIL(4, 0);
        char s[20];
        std::strcpy(s, name.c_str());
        READTEXT(s, pause);
        dos_printf("[name=%s time=%u]", s, (unsigned)GETDOORTIME());
    };
    // Files still open, and the simulated time at the end.
    s.probe = [] {
        return std::to_string(dos_fcloseall()) + " at " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  pc::machine().clock->now() - pc::SimulatedClock::boot())
                                  .count());
    };
    Result r = run(s);
    EXPECT_EQ(r.crash, "");
    return r;
}

std::string numbered(int n) {
    std::string t;
    for (int i = 1; i <= n; i++) t += "line " + std::to_string(i) + "\r\n";
    return t;
}

// Enter on the local keyboard at each of the first `n` prompts.
std::vector<KeyEvent> enters(int n) {
    std::vector<KeyEvent> k;
    for (int i = 1; i <= n; i++) k.push_back(keys_after(kPrompt, {13}, i));
    return k;
}

}  // namespace

TEST(Viewer, PagesOfTwentyThreeLines) {
    struct Case {
        int lines;
        int prompts;
    };
    // An exact multiple of a page gets a page break and then a cleared page
    // with only the final prompt.
    for (Case c : {Case{0, 1}, Case{22, 1}, Case{23, 2}, Case{24, 2}, Case{46, 3}}) {
        SCOPED_TRACE(c.lines);
        View v;
        v.files["nwsfile1.ANS"] = numbered(c.lines);
        v.keys = enters(c.prompts);
        Result r = view(v);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(Result::count(r.caller, kPrompt), c.prompts);
        // One clear to start, one after every page break.
        EXPECT_EQ(Result::count(r.caller, "\x1b[0m\x1b[2J\x1b[H"), c.prompts);
        EXPECT_EQ(Result::count(r.caller, "\x1b[0;32m"), c.prompts);
        EXPECT_EQ(Result::count(r.caller, kErase), c.prompts);
        EXPECT_EQ(Result::count(r.console, kErase), c.prompts);
        if (c.lines == 23) {
            // The empty first line, 23 lines, the prompt; then a page of
            // nothing but the prompt.
            std::string page = "\x1b[0;32m\n\r" + numbered(23);
            for (size_t p; (p = page.find("\r\n")) != std::string::npos;)
                page.replace(p, 2, "\n\r");
            EXPECT_NE(r.caller.find(page + kPrompt + kErase +
                                    "\x1b[0;30m\x1b[0m\x1b[2J\x1b[H\x1b[0;32m" + kPrompt + kErase),
                      std::string::npos)
                << r.caller;
        }
    }
}

TEST(Viewer, PlainModeLineFeedBeforeThePromptAndPauses) {
    View v;
    v.ansi = false;
    v.name = "nwsfile1.ASC";
    v.pause = 3;
    v.files["nwsfile1.ASC"] = numbered(23);
    v.keys = enters(2);
    Result r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.caller.find("line 23\n\r\n\r" + std::string(kPrompt)), std::string::npos);
    EXPECT_EQ(r.caller.rfind("\x0c", 0), 0u);  // a plain clear is one form feed
    // Two prompts, each after a pause of 3 seconds.
    EXPECT_NE(r.stdout_bytes.find("time=6]"), std::string::npos) << r.stdout_bytes;
}

TEST(Viewer, LongLinesComeInPiecesOfOneHundredEighty) {
    struct Case {
        std::string line;
        int prompts;  // with 21 more lines: one page holds 22, not 23
    };
    // Each piece is a line of the page; so is the line feed left over when
    // a piece ended just before it.
    const Case cases[] = {
        {std::string(179, 'x'), 1},
        {std::string(180, 'x'), 2},
        {std::string(181, 'x'), 2},
        {std::string(180, 'x') + std::string(180, 'y') + "zzzz", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        View v;
        v.files["nwsfile1.ANS"] = c.line + "\r\n" + numbered(21);
        v.keys = enters(c.prompts);
        Result r = view(v);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.caller.find(c.line + "\n\rline 1\n\r"), std::string::npos);
        EXPECT_EQ(Result::count(r.caller, kPrompt), c.prompts);
    }
}

TEST(Viewer, FallbackNameAndMissingFiles) {
    // ANSI mode falls back to the plain item of the same number.
    View v;
    v.files["nwsfile1.asc"] = "plain news\r\n";
    v.keys = enters(1);
    Result r = view(v);
    EXPECT_NE(r.caller.find("plain news"), std::string::npos);
    EXPECT_NE(r.stdout_bytes.find("[name=nwsfile1.asc"), std::string::npos) << r.stdout_bytes;

    // Neither: nothing at all is shown and it returns at once.
    v.files.clear();
    v.keys.clear();
    r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller, "\n\r");  // only the exit handler's line end
    EXPECT_NE(r.stdout_bytes.find("[name=nwsfile1.asc time=0]"), std::string::npos);
    EXPECT_EQ(r.reports, "");  // a missing item is no fault
}

// An item that is there but cannot be read tells the sysop, once, even when
// the fallback name finds the same file; the item then shows nothing.
TEST(Viewer, ItemThatCannotBeReadIsReportedOnce) {
    View v;
    v.ansi = false;
    v.name = "nwsfile1.ASC";
    v.files["nwsfile1.ASC/x"] = "";  // a folder where the item should be
    Result r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller, "\n\r");
    EXPECT_EQ(r.reports, "gazetron: cannot open " + r.dir + "/nwsfile1.ASC: Is a directory\n");

    // The ANSI item cannot be read, the plain one can: it is shown.
    v = View{};
    v.files["nwsfile1.ANS/x"] = "";
    v.files["nwsfile1.asc"] = "plain news\r\n";
    v.keys = enters(1);
    r = view(v);
    EXPECT_NE(r.caller.find("plain news"), std::string::npos);
    EXPECT_EQ(r.reports, "gazetron: cannot open " + r.dir + "/nwsfile1.ANS: Is a directory\n");
}

TEST(Viewer, TypedAheadKeysAtPageBreaks) {
    // The caller's Enter typed before the page break is thrown away: the
    // first prompt is never answered, and the caller times out there.
    View v;
    v.files["nwsfile1.ANS"] = numbered(24);
    v.caller = {caller_types("\r", "line 10")};
    Result r = view(v);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(Result::count(r.caller, kPrompt), 1);
    EXPECT_EQ(Result::count(r.caller, kErase), 0);

    // An Enter typed during the pause stays and answers the prompt at once;
    // at the end of the item nothing is thrown away.
    v.pause = 10;
    v.caller = {caller_types("\r", "", 5), caller_types("\r", "line 24")};
    v.keys = {};
    r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.stdout_bytes.find("time=20]"), std::string::npos) << r.stdout_bytes;

    // Keys of the local keyboard are never thrown away.
    v.pause = 0;
    v.caller = {};
    v.keys = {keys_at(0, {13, 13})};
    r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Result::count(r.caller, kErase), 2);
}

TEST(Viewer, IdleCallerTimesOutWithTheFileClosed) {
    View v;
    v.files["nwsfile1.ANS"] = numbered(30);
    // Keys other than Enter do not restart the window.
    v.caller = {caller_types("x", "", 200)};
    Result r = view(v);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.stdout_bytes.find("\r\n\x04 User time-out...\r\n"), std::string::npos);
    EXPECT_EQ(r.caller.find("time-out"), std::string::npos);
    EXPECT_EQ(r.probe.substr(0, 2), "0 ");  // the exit handler closed the item
    EXPECT_EQ(Result::count(r.caller, kErase), 0);
}

TEST(Viewer, DosTextAndJunk) {
    View v;
    v.remote = false;
    v.files["nwsfile1.ANS"] = std::string(
        "one\r\ntwo\x1a"
        "three\r\n");
    v.keys = enters(1);
    Result r = view(v);
    EXPECT_NE(r.console.find("one\n\rtwo" + std::string(kPrompt)), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("three"), std::string::npos);

    // Binary junk, zero bytes, escapes with huge numbers and cursor moves
    // off the screen: the item is shown, the cursor stays in the text area.
    std::string junk;
    unsigned x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245 + 12345;
        junk += (char)(x >> 16);
    }
    junk += "\x1b[99999999;99999999H\x1b[9999999999A\x1b[255;255;255;255m\x1b[s\x1b[u\x1b[";
    v.remote = true;
    v.files["nwsfile1.ANS"] = junk;
    v.keys = {keys_at(0, std::vector<pc::Key>(60, 13))};
    r = view(v);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_bytes;
    EXPECT_NE(r.stdout_bytes.find("[name=nwsfile1.ANS"), std::string::npos);
}

TEST(Viewer, HangUpDuringAPause) {
    // The longest pause there is, at a page break and at the end of the
    // item; the caller hangs up 5 s into it. The run ends with code 1 a
    // second or two later, the prompt never shown.
    for (int lines : {30, 1}) {
        SCOPED_TRACE(lines);
        View v;
        v.pause = 32767;
        v.files["nwsfile1.ANS"] = numbered(lines);
        v.caller = {carrier_off(5, -1)};
        Result r = view(v);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.stdout_bytes.find("\r\n\x04 Lost carrier...\r\n"), std::string::npos);
        EXPECT_EQ(Result::count(r.caller, kPrompt), 0);
        ASSERT_EQ(r.probe.substr(0, 5), "0 at ");
        EXPECT_LE(std::stoi(r.probe.substr(5)), 7);
        EXPECT_EQ(r.hangups, 1);
    }

    // A carrier gone for half a second only, across one of the pause's
    // checks: the pause goes on to its end (the check's grace second on
    // top) and the prompt comes.
    View v;
    v.pause = 10;
    v.files["nwsfile1.ANS"] = numbered(1);
    v.caller = {carrier_off(4.9, 0.5)};
    v.keys = enters(1);
    Result r = view(v);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Result::count(r.caller, kPrompt), 1);
    EXPECT_NE(r.stdout_bytes.find("time=11]"), std::string::npos) << r.stdout_bytes;
}

// Whether an item is UTF-8 or CP437 is decided by all of it, not by the
// first block read: the one character that tells comes after 4 KB of plain
// text here.
TEST(Viewer, TheWholeTextDecidesItsCharset) {
    std::string plain;
    while (plain.size() <= 5000) plain += std::string(60, 'x') + "\r\n";
    const std::pair<const char*, const char*> cases[] = {
        {"Caf\u00e9 open\r\n", "Caf\x82 open"},  // UTF-8: the caller gets CP437
        {"Caf\x82 open\r\n", "Caf\x82 open"},    // CP437: its bytes as they are
    };
    for (auto [tail, shown] : cases) {
        SCOPED_TRACE(tail);
        View v;
        v.files["nwsfile1.ANS"] = plain + tail;
        v.keys = {keys_at(0, std::vector<pc::Key>(20, 13))};
        Result r = view(v);
        EXPECT_NE(r.caller.find(shown), std::string::npos)
            << r.caller.substr(r.caller.size() - 200);
    }
}

// The text ends at its Ctrl-Z for that decision too: what follows (an art
// file's SAUCE record) is no part of it, whether the Ctrl-Z is in the first
// block read or far beyond it.
TEST(Viewer, WhatFollowsCtrlZDoesNotDecideTheCharset) {
    std::string plain;
    while (plain.size() <= 5000) plain += std::string(60, 'x') + "\r\n";
    for (const std::string& before : {std::string(), plain}) {
        SCOPED_TRACE(before.size());
        View v;
        v.files["nwsfile1.ANS"] = before + "Caf\u00e9 open\r\n\x1aSAUCE00 \x84\xff\xfe";
        v.keys = {keys_at(0, std::vector<pc::Key>(20, 13))};
        Result r = view(v);
        EXPECT_NE(r.caller.find("Caf\x82 open"), std::string::npos)
            << r.caller.substr(r.caller.size() - 200);
    }
}
