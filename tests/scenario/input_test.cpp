// Keys from both sides, the sysop's hot keys, the shell and the chat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"
#include "fixtures.h"

using namespace scenario;

namespace {

const char kPrompt[] = "Please select desired news item!";
const char kLost[] = "\r\n\x04 Lost carrier...\r\n";

// A door directory with one item, waiting at the menu.
Scenario door(bool remote, bool ansi = true) {
    Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "1\r\nA1\r\nNews\r\n0\r\n";
    s.files["node/DORINFO1.DEF"] = drop_file(remote, ansi);
    s.files["nwsfile1.ANS"] = "news\r\n";
    return s;
}

// Start-up as far as the keys need it, then `body`.
Scenario program(bool remote, std::function<void()> body, bool ansi = true) {
    Scenario s;
    s.files["node/DORINFO1.DEF"] = drop_file(remote, ansi);
    s.program = [body] {
        std::strcpy(path, "node\\");
        READINFO();
        dos_atexit(deinitialize);
        FOSSIL(4, 0);
        body();
    };
    return s;
}

}  // namespace

TEST(Input, LocalKeyFirstAndExtendedKeysNeverReachThePoller) {
    // Both waiting: the local key now, the caller's byte at the next poll.
    Scenario s = program(true, [] {
        dos_sleep(1);
        std::string got;
        got += (char)INKEY();
        got += (char)INKEY();
        dos_printf("[%s]", got.c_str());
    });
    s.keys = {keys_at(0, {ascii('l')})};
    s.caller.events = {caller_types("r", "")};
    Result r = run(s);
    EXPECT_NE(r.stdout_bytes.find("[lr]"), std::string::npos) << r.stdout_bytes;

    // An unknown extended key is swallowed, sets the idle mark, and the same
    // poll still returns the caller's waiting byte.
    s = program(true, [] {
        dos_sleep(1);
        startt = 0;
        unsigned char k = INKEY();
        dos_printf("[%c %u]", k, (unsigned)(startt > 0));
    });
    s.keys = {keys_at(0, {extended(kF1)})};
    s.caller.events = {caller_types("r", "")};
    r = run(s);
    EXPECT_NE(r.stdout_bytes.find("[r 1]"), std::string::npos) << r.stdout_bytes;
}

TEST(Input, ArrowKeysChangeTheLimitWithinItsRange) {
    struct Case {
        uint16_t before;
        unsigned key;
        uint16_t after;
    };
    const Case cases[] = {
        {30, kUp, 31}, {30, kDown, 29}, {0, kDown, 0}, {0, kUp, 1}, {65535, kUp, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.key));
        uint16_t before = c.before;
        Scenario s = program(false, [before] {
            byebye = 1;  // the limit itself is not what is tested here
            timelimit = before;
            dos_sleep(1);
            INKEY();
            dos_printf("[%u]", (unsigned)timelimit);
        });
        s.keys = {keys_at(0, {extended(c.key)})};
        Result r = run(s);
        EXPECT_NE(r.stdout_bytes.find("[" + std::to_string(c.after) + "]"), std::string::npos)
            << r.stdout_bytes;
    }
}

TEST(Input, AltHHangsUp) {
    // Local: code 1, nothing else said.
    Scenario s = door(false);
    s.keys = {keys_after(kPrompt, {extended(kAltH)})};
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_bytes.find("Lost carrier"), std::string::npos);

    // Remote, modem keeps the carrier: DTR lowered, then drained and released.
    s = door(true);
    s.caller.hangup_drops_carrier = false;
    s.keys = {keys_after(kPrompt, {extended(kAltH)})};
    r = run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.hangups, 1);
    EXPECT_NE(r.driver_calls.find("06 03 03 05"), std::string::npos) << r.driver_calls;
    EXPECT_EQ(r.stdout_bytes.find("Lost carrier"), std::string::npos);

    // Remote, the modem drops the carrier: the drain finds it gone.
    s.caller.hangup_drops_carrier = true;
    r = run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.stdout_bytes.find(kLost), std::string::npos) << r.stdout_bytes;
    EXPECT_EQ(Result::count(r.log, "exit handler"), 2);  // resumed once, never restarted
}

TEST(Input, AltJRunsTheInterpreterBetweenItsLines) {
    Scenario s = door(true);
    s.files["shell.sh"] = "#!/bin/sh\necho ran >> shell.log\ncd /\n";
    s.executables = {"shell.sh"};
    s.keys = {keys_after(kPrompt, {extended(kAltJ)}),
              keys_after("please continue", {extended(kAltH)})};
    s.env["GAZETRON_SHELL"] = "on";
    setenv("COMSPEC", "./shell.sh", 1);
    Result r = run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.file("shell.log"), "ran\n");
    const std::string jumped = "\n\rThe SysOp has jumped to DOS...please wait...\n\r";
    const std::string back = "\n\rThe SysOp has returned...please continue...\n\r";
    EXPECT_NE(r.caller.find(jumped + back), std::string::npos) << r.caller;
    size_t j = r.console.find(jumped), e = r.console.find("\r\nEXIT to return\r\n"),
           b = r.console.find(back);
    ASSERT_NE(e, std::string::npos) << r.console;
    EXPECT_LT(j, e);
    EXPECT_LT(e, b);
    EXPECT_EQ(r.caller.find("EXIT to return"), std::string::npos);
    // Drained, released, taken again; the run carries on in its directory.
    EXPECT_NE(r.driver_calls.find("03 05 04"), std::string::npos) << r.driver_calls;

    // A driver that does not answer after the shell ends the run, code 3.
    s.caller.later_signature = 0;
    r = run(s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.stdout_bytes.find("Fossil not responding...RTFM."), std::string::npos);
    unsetenv("COMSPEC");
}

// The terminal keyboard may be a caller's terminal: without GAZETRON_SHELL
// (or with a value it does not know) Alt+J runs nothing and tells the
// caller nothing; the sysop gets one line saying how to allow it. A path
// allows it and is the interpreter.
TEST(Input, AltJStartsTheShellOnlyWhenTheSysopAllowsIt) {
    struct Case {
        const char* gate;  // nullptr: unset
        bool runs;
    };
    for (Case c : {Case{nullptr, false}, Case{"off", false}, Case{"yes", false}, Case{"on", true},
                   Case{"PATH", true}}) {
        SCOPED_TRACE(c.gate ? c.gate : "unset");
        Scenario s = door(true);
        s.files["shell.sh"] = "#!/bin/sh\necho ran >> shell.log\n";
        s.executables = {"shell.sh"};
        s.keys = {keys_after(kPrompt, {extended(kAltJ)}), keys_after(kPrompt, {extended(kAltH)})};
        if (c.gate != nullptr)
            s.env["GAZETRON_SHELL"] = std::string(c.gate) == "PATH" ? "/bin/false" : c.gate;
        // A path wins over COMSPEC: /bin/false runs, shell.sh does not.
        setenv("COMSPEC", "./shell.sh", 1);
        Result r = run(s);
        unsetenv("COMSPEC");
        EXPECT_EQ(r.exit_code, 1);
        bool ran = r.caller.find("jumped to DOS") != std::string::npos;
        EXPECT_EQ(ran, c.runs) << r.caller;
        if (c.gate != nullptr && std::string(c.gate) == "PATH")
            EXPECT_EQ(r.file("shell.log"), "");
        else
            EXPECT_EQ(r.file("shell.log"), c.runs ? "ran\n" : "");
        bool told = r.reports.find("GAZETRON_SHELL") != std::string::npos;
        EXPECT_EQ(told, !c.runs) << r.reports;
        EXPECT_EQ(r.caller.find("GAZETRON_SHELL"), std::string::npos);
    }
}

namespace {

// A chat started by the sysop in a remote ANSI run, ended by a second Alt+C
// once `end_after` has reached the console; returns the run.
Result chat(std::vector<KeyEvent> keys, std::vector<pc::serial::FakeEvent> caller = {},
            bool remote = true) {
    Scenario s = program(remote, [] {
        SPECIALKEY(0x2E);
        dos_printf("[chat over]");
    });
    s.keys = std::move(keys);
    s.caller.events = std::move(caller);
    return run(s);
}

// What the caller and the console got between the two chat lines.
std::string chat_text(const std::string& side) {
    const std::string open = "\n\rChat mode engaged\n\r\n\r";
    size_t from = side.find(open);
    size_t to = side.find("\n\r\n\rChat mode ended");
    if (from == std::string::npos || to == std::string::npos) return "<no chat>" + side;
    from += open.size();
    return side.substr(from, to - from);
}

}  // namespace

TEST(Chat, KeysFromBothSidesAreEchoedOnBoth) {
    const std::string engaged = "Chat mode engaged";
    Result r = chat({keys_after(engaged, {ascii('h'), ascii('i'), 13, 8}),
                     keys_after("\b \b", {extended(kAltC)})},
                    {});
    EXPECT_EQ(r.exit_code, 0);
    // Enter: two line breaks. Backspace at column 0: back, blank, back.
    EXPECT_EQ(chat_text(r.caller), "hi\n\r\n\r\b \b");
    EXPECT_EQ(r.caller.rfind("\x1b[0;1;33m", 0), 0u);
    EXPECT_NE(r.stdout_bytes.find("[chat over]"), std::string::npos);

    // The caller types too; at most one key a poll, the local one first.
    r = chat({keys_after(engaged, {ascii('s')}), keys_after("sc", {extended(kAltC)})},
             {caller_types("c", "Chat mode engaged")});
    EXPECT_EQ(chat_text(r.caller), "sc");
    EXPECT_EQ(chat_text(r.console), "sc");
}

TEST(Chat, SpaceWrapsPastColumnSeventy) {
    // Typed in pieces the keyboard buffer can hold.
    std::vector<pc::Key> half(35, ascii('a'));
    std::vector<pc::Key> rest = half;
    rest.push_back(' ');  // column 70: a space
    rest.push_back(' ');  // column 71: a line break
    std::vector<pc::Key> b40(40, ascii('b')), b35(35, ascii('b'));
    b35.push_back(ascii('z'));  // column 75: echoed there
    Result r = chat({keys_after("Chat mode engaged", half), keys_after(std::string(35, 'a'), rest),
                     keys_after(std::string(70, 'a') + " \n\r", b40),
                     keys_after(std::string(40, 'b'), b35), keys_after("z", {extended(kAltC)})});
    EXPECT_EQ(chat_text(r.caller), std::string(70, 'a') + " \n\r" + std::string(75, 'b') + "z");
}

TEST(Chat, SecondAltCDropsThatPollsByteAndTheLimitStillHolds) {
    // The caller's byte arrives in the poll that sees Alt+C: it is lost.
    Scenario s = program(true, [] {
        SPECIALKEY(0x2E);
        unsigned char after = 0;
        for (int i = 0; i < 50 && !after; i++) after = INKEY();
        dos_printf("[after=%d]", after);
    });
    s.keys = {keys_after("Chat mode engaged", {}), keys_at(5, {extended(kAltC)})};
    s.caller.events = {caller_types("x", "", 5)};
    Result r = run(s);
    EXPECT_EQ(chat_text(r.caller), "");
    EXPECT_NE(r.stdout_bytes.find("[after=0]"), std::string::npos) << r.stdout_bytes;

    // Nobody types: the timer still ticks through the empty echoes, and the
    // limit ends the run from inside the chat; there is no idle time-out.
    s = program(true, [] {
        timelimit = 5;
        SPECIALKEY(0x2E);
    });
    r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.caller.find("WARNING: 2 minutes remaining."), std::string::npos);
    EXPECT_NE(r.caller.find("Sorry, time to logoff..."), std::string::npos);
    EXPECT_EQ(r.stdout_bytes.find("time-out"), std::string::npos);
}

TEST(Chat, LocalRunWithTheKeyboardAlone) {
    Result r = chat({keys_after("Chat mode engaged", {ascii('o'), ascii('k')}),
                     keys_after("ok", {extended(kAltC)})},
                    {}, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller, "");
    EXPECT_EQ(chat_text(r.console), "ok");
}
