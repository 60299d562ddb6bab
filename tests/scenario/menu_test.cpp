// The news menu and whole door runs, from start-up to the cleared flag.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "harness.h"

using namespace scenario;

namespace {

const char kSelect[] = "Please select desired news item!";
const char kHit[] = "Hit [Enter] to continue";
const std::string kTab2 = std::string(8, ' ');

// A user record of 476 bytes with every flag set, and a tail the BBS keeps.
std::string exitinfo() {
    std::string rec(476, '\0');
    for (int i = 361; i <= 364; i++) rec[i] = '\xff';
    return rec + "TAIL";
}

// A node with `items` items (pause 0), each with an ANSI and a plain file.
Scenario node(int items, bool remote, bool ansi) {
    Scenario s;
    s.args = {"node\\"};
    std::string cfg = std::to_string(items) + "\r\nA1\r\n";
    for (int n = 1; n <= items; n++) {
        cfg += "Item " + std::to_string(n) + "\r\n0\r\n";
        std::string text = "Text of item " + std::to_string(n) + "\r\n";
        s.files["nwsfile" + std::to_string(n) + ".ANS"] = text;
        s.files["nwsfile" + std::to_string(n) + ".ASC"] = text;
    }
    s.files["gazetron.cfg"] = cfg;
    s.files["node/DORINFO1.DEF"] = drop_file(remote, ansi);
    s.files["node/EXITINFO.BBS"] = exitinfo();
    return s;
}

// The caller's text from the n-th menu (1-based) up to its prompt.
std::string menu_text(const std::string& side, int n) {
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        at = side.find("Gazetron ", at + 1);
        if (at == std::string::npos) return "";
    }
    size_t end = side.find(kSelect, at);
    return side.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST(Menu, WholeRunAnsiItemByItem) {
    Scenario s = node(2, true, true);
    s.keys = sysop_reads("221");  // item 2 twice, then item 1
    Result r = run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    // The menu with both unread, then with item 2 read.
    const std::string unread1 = kTab2 + "\x1b[0;31m[\x1b[1;31m1\x1b[0;31m] \x1b[0;34mItem 1\n\r";
    const std::string unread2 = kTab2 + "\x1b[0;31m[\x1b[1;31m2\x1b[0;31m] \x1b[0;34mItem 2\n\r";
    const std::string read2 = kTab2 + "\x1b[1;30m[\x1b[0;37m2\x1b[1;30m] Item 2\n\r";
    const std::string header =
        "\x1b[1;30mWelcome to \x1b[1;31mHARBOUR LIGHT BBS's\x1b[1;30m tidewick .\n\r"
        "We know you hate it, but your gonna do it anyway!!\n\r\n\r\n\r\n\r";
    EXPECT_NE(r.caller.find("\x1b[0;30m\x1b[0m\x1b[2J\x1b[H\x1b[1;30mGazetron "),
              std::string::npos);
    std::string first = menu_text(r.caller, 1);
    EXPECT_NE(first.find(header + unread1 + unread2 + "\n\r\n\r\x1b[0;32m"), std::string::npos)
        << first;
    EXPECT_NE(menu_text(r.caller, 2).find(unread1 + read2), std::string::npos);
    // Chosen again after it was read: shown again, still marked.
    EXPECT_EQ(Result::count(r.caller, "Text of item 2"), 2);
    EXPECT_EQ(Result::count(r.caller, "Text of item 1"), 1);
    // The farewell, after the flag was cleared.
    EXPECT_NE(r.caller.find("\x1b[1;30mThanks for using the \x1b[0;31mGAZETRON\x1b[1;30m..."),
              std::string::npos);
    EXPECT_EQ(r.file("node/EXITINFO.BBS")[361], '\xfe');
    EXPECT_NE(r.console.find(header + unread1 + unread2), std::string::npos);
}

TEST(Menu, WholeRunPlainWithTheCallersKeys) {
    Scenario s = node(2, true, false);
    // Keys that choose nothing: 0, a letter, a digit above the count.
    s.caller.events = {caller_types("0x3", kSelect), caller_types("1", kSelect),
                       caller_types("\r", kHit), caller_types("2", "[*] Item 1"),
                       caller_types("\r", "Text of item 2")};
    Result r = run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    std::string first = menu_text(r.caller, 1);
    EXPECT_NE(first.find("\n\rWelcome to HARBOUR LIGHT BBS's tidewick.\n\r"), std::string::npos)
        << first;
    EXPECT_NE(first.find(kTab2 + "[1] Item 1\n\r" + kTab2 + "[2] Item 2\n\r\n\r\n\r"),
              std::string::npos);
    EXPECT_NE(menu_text(r.caller, 2).find(kTab2 + "[*] Item 1\n\r" + kTab2 + "[2] Item 2\n\r"),
              std::string::npos);
    // Ignored keys give no output: the prompt is followed by the next clear.
    EXPECT_NE(r.caller.find(std::string(kSelect) + "\n\r\x0c"), std::string::npos);
    EXPECT_NE(r.caller.find("Thanks for using the GAZTRON"), std::string::npos);
    EXPECT_EQ(r.caller.find("\x1b["), std::string::npos);  // no colour in plain mode
    // Flag A1 cleared; the other 475 bytes and the tail as they were.
    std::string expect = exitinfo();
    expect[361] = '\xfe';
    EXPECT_EQ(r.file("node/EXITINFO.BBS"), expect);
}

TEST(Menu, NineItemsAllShownAndTheFlagCleared) {
    // More items than DOS has file slots: each item's file is closed once
    // shown, so the last item and the user record still open.
    Scenario s = node(9, false, false);
    s.keys = sysop_reads("123456789");
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    for (int n = 1; n <= 9; n++)
        EXPECT_EQ(Result::count(r.console, "Text of item " + std::to_string(n)), 1) << n;
    EXPECT_EQ(r.file("node/EXITINFO.BBS")[361], '\xfe');
}

TEST(Menu, NoItemsAndMissingFiles) {
    // No items: the header, then the end; no prompt, no flag update.
    Scenario s = node(0, true, true);
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.caller.find("anyway!!\n\r\n\r\n\r\n\r"), std::string::npos);
    EXPECT_EQ(r.caller.find(kSelect), std::string::npos);
    EXPECT_EQ(r.caller.find("Thanks"), std::string::npos);
    EXPECT_EQ(r.file("node/EXITINFO.BBS"), exitinfo());

    // Every news file missing: each choice still marks its item.
    s = node(3, false, true);
    for (int n = 1; n <= 3; n++) {
        s.files.erase("nwsfile" + std::to_string(n) + ".ANS");
        s.files.erase("nwsfile" + std::to_string(n) + ".ASC");
    }
    s.keys = {keys_after(kSelect, {ascii('3'), ascii('1'), ascii('2')})};
    r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console.find(kHit), std::string::npos);
    EXPECT_NE(r.console.find("GAZETRON"), std::string::npos);
    EXPECT_EQ(r.file("node/EXITINFO.BBS")[361], '\xfe');
}

TEST(Menu, IdleWindowIsTwoHundredFortyOneSeconds) {
    // The caller's key 240 s after the menu or the item's prompt was shown
    // still counts; at 241 s the run has ended, code 2. The menu is shown
    // within the first second, the item's prompt within the second after
    // the choice at 10 s.
    struct Case {
        bool at_menu;  // else at the item's prompt
        double idle;   // seconds from the prompt to the caller's key
        int code;
    };
    const Case cases[] = {
        {true, 240.5, 0},
        {true, 241.5, 2},
        {false, 240.5, 0},
        {false, 241.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.at_menu ? "menu " : "prompt ") + std::to_string(c.idle));
        Scenario s = node(1, true, true);
        if (c.at_menu)
            s.caller.events = {caller_types("1", kSelect, c.idle), caller_types("\r", kHit)};
        else
            s.caller.events = {caller_types("1", kSelect, 10),
                               caller_types("\r", kHit, 10 + c.idle)};
        Result r = run(s);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(Result::count(r.stdout_bytes, "User time-out..."), c.code == 2 ? 1 : 0);
    }
}

TEST(Menu, IdleWindowAtTheMenu) {
    // Nobody chooses: code 2 after 241 seconds, the flag untouched.
    Scenario s = node(1, true, true);
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.stdout_bytes.find("\r\n\x04 User time-out...\r\n"), std::string::npos);
    EXPECT_EQ(r.caller.find("time-out"), std::string::npos);
    EXPECT_EQ(r.file("node/EXITINFO.BBS"), exitinfo());

    // A hot key at 200 s starts the window afresh: still there at 400 s,
    // when the sysop hangs up.
    s.keys = {keys_at(200, {extended(kF1)}), keys_at(400, {extended(kAltH)})};
    s.caller.hangup_drops_carrier = false;
    r = run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_bytes.find("time-out"), std::string::npos);

    // 200 s at an item's prompt do not shorten the next menu's window.
    s = node(2, true, true);
    s.keys = {keys_after(kSelect, {ascii('1')}), keys_at(200, {13}),
              keys_at(430, {extended(kAltH)})};
    r = run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_bytes.find("time-out"), std::string::npos);
    EXPECT_EQ(Result::count(r.caller, kSelect), 2);
}

// A title and a news file saved by a UTF-8 editor reach the caller in CP437
// (what the page lacks as a look-alike); a CP437 item beside them keeps its
// bytes; GAZETRON_NEWS_CHARSET=cp437 reads every byte as it stands, and a
// value of no use leaves the text to decide.
TEST(Menu, NewsWrittenInUtf8ReachesTheCallerInCp437) {
    for (const char* setting : {"", "cp437", "latin1"}) {
        SCOPED_TRACE(setting);
        Scenario s = node(2, true, true);
        s.files["gazetron.cfg"] = "2\r\nA1\r\nCaf\u00e9 hours \u2014 changed\r\n0\r\nArt\r\n0\r\n";
        s.files["nwsfile1.ANS"] = "\u201cOpen\u201d till 9\u2026 \u2554\u2550\u2557\r\n";
        s.files["nwsfile2.ANS"] = "\xc9\xcd\xbb \x82\r\n";  // CP437 art and an é
        if (*setting) s.env["GAZETRON_NEWS_CHARSET"] = setting;
        s.keys = sysop_reads("12");
        Result r = run(s);
        EXPECT_EQ(r.exit_code, 0);
        // A setting of no use is said once, however many files are read,
        // and the text decides.
        EXPECT_EQ(
            Result::count(r.reports, "GAZETRON_NEWS_CHARSET=latin1 is not cp437, utf8 or auto"),
            std::string(setting) == "latin1" ? 1 : 0)
            << r.reports;
        if (std::string(setting) == "cp437") {
            EXPECT_NE(r.caller.find("Caf\xc3\xa9 hours \xe2\x80\x94 changed"), std::string::npos);
            EXPECT_NE(r.caller.find("\xe2\x80\x9cOpen"), std::string::npos);
        } else {
            EXPECT_NE(r.caller.find("\x1b[0;34mCaf\x82 hours - changed\n\r"), std::string::npos)
                << r.caller;
            EXPECT_NE(r.caller.find("\"Open\" till 9... \xc9\xcd\xbb\n\r"), std::string::npos);
            EXPECT_NE(r.console.find("Caf\x82 hours - changed"), std::string::npos);
        }
        EXPECT_NE(r.caller.find("\xc9\xcd\xbb \x82\n\r"), std::string::npos);
    }
}

// A line the viewer reads in pieces of 180 bytes may end a piece inside a
// look-alike of more bytes than its character ("..." for an ellipsis, "(c)"
// for a copyright sign): the rest of it still comes, the line is not lost.
TEST(Menu, LookAlikeAcrossAPieceOfALine) {
    for (const char* tail : {"\u2026", "\u00a9 2027", "\u2026\r\n"}) {
        SCOPED_TRACE(tail);
        Scenario s = node(1, true, true);
        std::string line = "\u00e9" + std::string(178, 'x') + tail;  // the piece ends at byte 180
        s.files["nwsfile1.ANS"] = line;
        s.keys = sysop_reads("1");
        Result r = run(s);
        EXPECT_EQ(r.exit_code, 0);
        std::string want = std::string(tail).find("\u2026") == 0 ? "..." : "(c) 2027";
        EXPECT_NE(r.caller.find("\x82" + std::string(178, 'x') + want), std::string::npos)
            << r.caller.substr(0, 400);
    }
}
