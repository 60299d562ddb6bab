// Whole door runs on a BBS that keeps no EXITINFO.BBS: the door's own read
// state carries what each caller has read from one call to the next.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/timer/timer.h"
#include "fixtures.h"
#include "harness.h"
#include "platform/pc/pc.h"

using namespace scenario;
namespace fs = std::filesystem;

namespace {

const char kSelect[] = "Please select desired news item!";
const char kNoNews[] = "No news since your last call.";
const char kFarewell[] = "\x1b[1;30mThanks for using the \x1b[0;31mGAZETRON\x1b[1;30m...";

// A door directory with `items` items (pause 0) whose read state lives in a
// database outside the runs' own directories, so that it outlives them.
class ReadState : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gazetron-state-XXXXXX";
        dir_ = mkdtemp(tmpl);
        db_ = dir_ + "/state.db";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One call of caller `first` `last` of BBS `bbs` who reads the items in
    // `order` at the local keyboard.
    Scenario call(const std::string& order, bool ansi = true, const std::string& first = "PAT",
                  const std::string& last = "EXAMPLE",
                  const std::string& bbs = "HARBOUR LIGHT BBS") {
        Scenario s;
        s.args = {"node\\"};
        std::string cfg = std::to_string(items_) + "\r\nA1\r\n";
        for (int n = 1; n <= items_; n++) {
            cfg += "Item " + std::to_string(n) + "\r\n0\r\n";
            s.files["nwsfile" + std::to_string(n) + ".ANS"] = text(n);
            s.files["nwsfile" + std::to_string(n) + ".ASC"] = text(n);
        }
        s.files["gazetron.cfg"] = cfg;
        s.files["node/DORINFO1.DEF"] =
            lines({bbs, "CHRIS", "SAMPLE", "COM2", "2400 BAUD,N,8,1", "0", first, last, "SOMEWHERE",
                   ansi ? "1" : "0", "50", "30"});
        s.env["GAZETRON_STATE"] = db_;
        s.keys = sysop_reads(order);
        // Simulated seconds from boot to the end: only sleeps move it far.
        s.probe = [] { return std::to_string(GETDOORTIME()); };
        return s;
    }
    std::string text(int n) const {
        return "Text of item " + std::to_string(n) + (n == changed_ ? " (changed)" : "") + "\r\n";
    }

    std::string dir_, db_;
    int items_ = 3;
    int changed_ = 0;  // the item whose text differs from the first version
};

// The one plain-mode menu the caller was shown, as its marks: "*" for an
// item shown read, its number for one shown unread ("*2*"); "menus: N" when
// the caller saw another number of menus.
std::string menu_marks(const Result& r, int items) {
    size_t at = r.caller.find("Welcome");
    if (Result::count(r.caller, "Welcome") != 1)
        return "menus: " + std::to_string(Result::count(r.caller, "Welcome"));
    std::string menu = r.caller.substr(at, r.caller.find(kSelect, at) - at);
    std::string marks;
    for (int n = 1; n <= items; n++) {
        std::string title = "] Item " + std::to_string(n);
        if (menu.find("[*" + title) != std::string::npos)
            marks += '*';
        else if (menu.find("[" + std::to_string(n) + title) != std::string::npos)
            marks += std::to_string(n);
        else
            marks += '?';
    }
    return marks;
}

TEST_F(ReadState, CallerWithNothingNewPassesInOneLine) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ansi" : "plain");
        fs::remove(db_);
        Result first = run(call("123", ansi));
        EXPECT_EQ(first.crash, "");
        EXPECT_EQ(first.exit_code, 0);
        EXPECT_EQ(Result::count(first.caller, kSelect), 3);
        EXPECT_EQ(first.stdout_bytes.find("exitinfo"), std::string::npos) << first.stdout_bytes;
        EXPECT_NE(first.caller.find("Thanks for using the"), std::string::npos);

        Result second = run(call("", ansi));
        EXPECT_EQ(second.exit_code, 0);
        // Start-up's colour, the one line and the farewell: no menu at all.
        size_t at = second.caller.find(kNoNews);
        ASSERT_NE(at, std::string::npos) << second.caller;
        EXPECT_EQ(second.caller.substr(at - (ansi ? 7 : 0)),
                  ansi ? std::string("\x1b[0;32m") + kNoNews + "\n\r" + kFarewell + "\n\r"
                       : std::string(kNoNews) + "\n\rThanks for using the GAZTRON\n\r");
        EXPECT_EQ(Result::count(second.caller, "Welcome"), 0);
        EXPECT_EQ(second.stdout_bytes.find("exitinfo"), std::string::npos);
        // No idle wait: the simulated clock moved by the farewell's one
        // second and the small step of each reading, where a wait for a key
        // would have taken it to 241.
        double elapsed = std::stod(second.probe);
        EXPECT_GE(elapsed, 1.0);
        EXPECT_LT(elapsed, 2.0);
        EXPECT_FALSE(second.has_file("gazetron.db"));  // GAZETRON_STATE's is the one
    }
}

TEST_F(ReadState, ChangedItemComesBackAndOnlyIt) {
    ASSERT_EQ(run(call("123", false)).exit_code, 0);
    changed_ = 2;
    Result r = run(call("2", false));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(menu_marks(r, 3), "*2*");
    EXPECT_NE(r.caller.find("Text of item 2 (changed)"), std::string::npos);
    // The new content is recorded: the next call has nothing new.
    EXPECT_NE(run(call("", false)).caller.find(kNoNews), std::string::npos);
    // A new item is unread, the others stay read.
    items_ = 4;
    Result more = run(call("4", false));
    EXPECT_EQ(menu_marks(more, 4), "***4");
    EXPECT_EQ(more.exit_code, 0);
}

// An item's .ANS and .ASC files are one piece of news: a caller whose
// terminal is in the other mode on the next call has read it, unless the
// file of that mode has changed since.
TEST_F(ReadState, NewsReadInOneModeIsReadInTheOther) {
    ASSERT_EQ(run(call("123", true)).exit_code, 0);
    EXPECT_NE(run(call("", false)).caller.find(kNoNews), std::string::npos);
    Scenario corrected = call("2", false);
    corrected.files["nwsfile2.ASC"] = "Text of item 2, corrected\r\n";
    Result r = run(corrected);
    EXPECT_EQ(menu_marks(r, 3), "*2*");
    EXPECT_NE(run(call("", true)).caller.find(kNoNews), std::string::npos);
    // Plain files alone, lower case: the ANSI caller gets them as the
    // fallback, the plain caller by their own name; the same files.
    fs::remove(db_);
    Scenario ansi = call("123", true);
    for (int n = 1; n <= 3; n++) {
        std::string name = "nwsfile" + std::to_string(n);
        ansi.files.erase(name + ".ANS");
        ansi.files.erase(name + ".ASC");
        ansi.files[name + ".asc"] = text(n);
    }
    ASSERT_EQ(run(ansi).exit_code, 0);
    Scenario plain = ansi;
    plain.files["node/DORINFO1.DEF"] = call("", false).files["node/DORINFO1.DEF"];
    plain.keys.clear();
    EXPECT_NE(run(plain).caller.find(kNoNews), std::string::npos);
}

TEST_F(ReadState, EachItemIsRecordedAsSoonAsItIsRead) {
    // Two of three read, then the sysop hangs up at the menu.
    Scenario s = call("12", false);
    s.keys.push_back(keys_after(kSelect, {extended(kAltH)}, 3));
    Result hung = run(s);
    EXPECT_EQ(hung.exit_code, 1);
    Result next = run(call("3", false));
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(menu_marks(next, 3), "**3");
}

// Only news the caller was shown is recorded. An item with no file for the
// caller's mode (or one that cannot be read) is read for this run, as a
// chosen item is, but the next call offers it again, and a caller in the
// mode that has the file gets it.
TEST_F(ReadState, NewsNeverShownIsNotRecorded) {
    struct Case {
        const char* name;
        bool directory;  // item 2's plain file is a directory: there, but unreadable
    } cases[] = {{"missing", false}, {"unreadable", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(db_);
        Scenario plain = call("123", false);
        plain.files.erase("nwsfile2.ASC");
        plain.files["nwsfile2.ANS"] = "Item 2 in colour alone\r\n";
        if (c.directory) plain.prepare = [] { fs::create_directory("nwsfile2.asc"); };
        plain.keys = {keys_after(kSelect, {ascii('1')}, 1), keys_after("Hit [Enter]", {13}, 1),
                      keys_after(kSelect, {ascii('2')}, 2), keys_after(kSelect, {ascii('3')}, 3),
                      keys_after("Hit [Enter]", {13}, 2)};
        Result first = run(plain);
        EXPECT_EQ(first.exit_code, 0);
        EXPECT_NE(first.caller.find("Thanks for using the GAZTRON"), std::string::npos);
        // The same mode again: offered, still with nothing to show.
        plain.keys = {keys_after(kSelect, {ascii('2')}, 1)};
        Result again = run(plain);
        EXPECT_EQ(menu_marks(again, 3), "*2*");
        EXPECT_EQ(again.exit_code, 0);
        // An ANSI call: offered, and shown.
        Scenario ansi = plain;
        ansi.files["node/DORINFO1.DEF"] = call("", true).files["node/DORINFO1.DEF"];
        ansi.keys = {keys_after(kSelect, {ascii('2')}, 1), keys_after("Hit [Enter]", {13}, 1)};
        Result colour = run(ansi);
        EXPECT_EQ(colour.exit_code, 0);
        EXPECT_NE(colour.caller.find("Item 2 in colour alone"), std::string::npos);
        EXPECT_EQ(Result::count(colour.caller, kSelect), 1);
        // Now it was shown: nothing new in either mode.
        ansi.keys.clear();
        EXPECT_NE(run(ansi).caller.find(kNoNews), std::string::npos);
    }
}

// Without a user number, a caller is the name, whatever the drop file
// calls the BBS: that line may be the sysop's name or the BBS software's.
TEST_F(ReadState, CallersWithoutANumberAreToldApartByNameNotByCaseOrSpacing) {
    ASSERT_EQ(run(call("123", false)).exit_code, 0);
    struct Case {
        const char* name;
        std::string first, last, bbs;
        bool same;
    } cases[] = {
        {"same spelling", "PAT", "EXAMPLE", "HARBOUR LIGHT BBS", true},
        {"case and spacing", "  pat", "  Example\t", "harbour  light bbs ", true},
        {"the drop file's BBS line changed", "PAT", "EXAMPLE", "NORTH STAR", true},
        {"another caller", "ROBIN", "EXAMPLE", "HARBOUR LIGHT BBS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(call(c.same ? "" : "123", false, c.first, c.last, c.bbs));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.caller.find(kNoNews) != std::string::npos, c.same) << r.caller;
        EXPECT_EQ(Result::count(r.caller, kSelect), c.same ? 0 : 3);
    }
}

// With DOOR32.SYS the caller is the BBS's user number: an upgrade of the BBS
// software (line 4) or a new name changes nothing, another number is
// another caller (ENiGMA's DORINFO would give "Pat Pat" to both Pats), and
// GAZETRON_BBS keeps boards apart and names the board in the welcome line.
TEST_F(ReadState, CallerIsTheUserNumberOnTheBoardTheSysopNames) {
    auto door32 = [&](const std::string& order, long number, const std::string& name,
                      const std::string& software) {
        Scenario s = call(order, false);
        s.files.erase("node/DORINFO1.DEF");
        s.files["node/DOOR32.SYS"] = lines({"2", "5", "38400", software, std::to_string(number),
                                            name, name, "50", "45", "0", "1"});
        return s;
    };
    ASSERT_EQ(
        run(door32("123", 42, "Pat Example", "Synchronet BBS for Linux Version 3.22a")).exit_code,
        0);
    struct Case {
        const char* name;
        long number;
        std::string caller, software, board;
        bool same;
    } cases[] = {
        {"the BBS software upgraded", 42, "Pat Example", "Synchronet BBS for Linux Version 3.22b",
         "", true},
        {"renamed", 42, "Patricia Example", "Synchronet", "", true},
        {"another number, the first name alike", 7, "Pat Quinn", "ENiGMA 1/2", "", false},
        {"another number, the same name", 43, "Pat Example", "Synchronet", "", false},
        {"another board on the same database", 42, "Pat Example", "Synchronet", "North Star",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s = door32(c.same ? "" : "123", c.number, c.caller, c.software);
        if (!c.board.empty()) s.env["GAZETRON_BBS"] = c.board;
        Result r = run(s);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.caller.find(kNoNews) != std::string::npos, c.same) << r.caller;
        EXPECT_EQ(Result::count(r.caller, kSelect), c.same ? 0 : 3);
        if (!c.board.empty()) {
            EXPECT_NE(r.caller.find("Welcome to North Star's tidewick."), std::string::npos)
                << r.caller;
        }
    }
    // The board's name compares as names do.
    Scenario again = door32("", 42, "Pat Example", "Synchronet");
    again.env["GAZETRON_BBS"] = " north  STAR";
    EXPECT_NE(run(again).caller.find(kNoNews), std::string::npos);
    // A drop file without the number (DORINFO1.DEF) before: the caller's
    // marks under the name go with them to their number.
    fs::remove(db_);
    ASSERT_EQ(run(call("123", false, "PAT", "EXAMPLE")).exit_code, 0);
    EXPECT_NE(run(door32("", 42, "Pat Example", "Synchronet")).caller.find(kNoNews),
              std::string::npos);
    EXPECT_EQ(Result::count(run(door32("123", 43, "Pat Example", "Synchronet")).caller, kSelect),
              3);
}

// A name is never taken for a user number: a caller whose drop file gives
// no number and who calls themselves "#42" is not user 42, nor is user 42
// the caller of that name.
TEST_F(ReadState, NameThatLooksLikeAUserNumberIsAName) {
    Scenario by_number = call("123", false);
    by_number.files.erase("node/DORINFO1.DEF");
    by_number.files["node/DOOR32.SYS"] =
        lines({"2", "5", "38400", "Synchronet", "42", "Pat Example", "Pat Example", "50", "45", "0",
               "1"});
    ASSERT_EQ(run(by_number).exit_code, 0);
    Result r = run(call("123", false, "#42", ""));
    EXPECT_EQ(Result::count(r.caller, kSelect), 3) << r.caller;
    by_number.keys = sysop_reads("");
    EXPECT_NE(run(by_number).caller.find(kNoNews), std::string::npos);
    // And the name's own marks are its own.
    EXPECT_NE(run(call("", false, "#42", "")).caller.find(kNoNews), std::string::npos);
}

// An item the sysop gave another number is still read by whoever read it.
TEST_F(ReadState, RenumberedItemIsStillRead) {
    ASSERT_EQ(run(call("123", false)).exit_code, 0);
    changed_ = 3;
    Scenario moved = call("3", false);
    moved.files["nwsfile1.ANS"] = text(2);
    moved.files["nwsfile1.ASC"] = text(2);
    moved.files["nwsfile2.ANS"] = text(1);
    moved.files["nwsfile2.ASC"] = text(1);
    Result r = run(moved);
    EXPECT_EQ(menu_marks(r, 3), "**3");
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ReadState, ExitInfoPresentKeepsTheRunAsItWas) {
    // EXITINFO.BBS there and no GAZETRON_STATE: the flag, texts and codes
    // of a run, byte for byte those of a run with the read state off, and
    // no database anywhere.
    auto with_exitinfo = [&](const char* state) {
        Scenario s = call("123", true);
        std::string rec(476, '\0');
        for (int i = 361; i <= 364; i++) rec[i] = '\xff';
        s.files["node/EXITINFO.BBS"] = rec;
        s.env.erase("GAZETRON_STATE");
        if (state) s.env["GAZETRON_STATE"] = state;
        return s;
    };
    Result plain = run(with_exitinfo(nullptr));
    Result off = run(with_exitinfo("off"));
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.caller, off.caller);
    EXPECT_EQ(plain.stdout_bytes, off.stdout_bytes);
    EXPECT_EQ(plain.console, off.console);
    EXPECT_EQ(plain.file("node/EXITINFO.BBS"), off.file("node/EXITINFO.BBS"));
    EXPECT_EQ(static_cast<unsigned char>(plain.file("node/EXITINFO.BBS")[361]), 0xFE);
    for (const auto& e : fs::recursive_directory_iterator(plain.dir))
        EXPECT_EQ(e.path().filename().string().find("gazetron.db"), std::string::npos);
    EXPECT_FALSE(fs::exists(db_));

    // GAZETRON_STATE=off without EXITINFO.BBS: the door as it always was.
    Scenario old = call("123", true);
    old.env["GAZETRON_STATE"] = "off";
    Result r = run(old);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.stdout_bytes.find("Error opening exitinfo.bbs"), std::string::npos);
    EXPECT_EQ(r.caller.find("Thanks for using"), std::string::npos);
    EXPECT_FALSE(fs::exists(db_));

    // Both EXITINFO.BBS and GAZETRON_STATE: the flag is cleared for the BBS
    // and the door remembers too; with nothing new the flag still goes.
    Scenario both = with_exitinfo(db_.c_str());
    Result b1 = run(both);
    EXPECT_EQ(static_cast<unsigned char>(b1.file("node/EXITINFO.BBS")[361]), 0xFE);
    both.keys.clear();
    Result b2 = run(both);
    EXPECT_NE(b2.caller.find(kNoNews), std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(b2.file("node/EXITINFO.BBS")[361]), 0xFE);
}

TEST_F(ReadState, DefaultDatabaseIsBesideTheConfiguration) {
    Scenario s = call("123", false);
    s.env.erase("GAZETRON_STATE");
    Result first = run(s);
    ASSERT_TRUE(first.has_file("gazetron.db"));
    // Closed at the end of a complete call: the file alone holds the marks.
    EXPECT_FALSE(first.has_file("gazetron.db-wal"));
    s.files["gazetron.db"] = first.file("gazetron.db");
    s.keys.clear();
    EXPECT_NE(run(s).caller.find(kNoNews), std::string::npos);
}

TEST_F(ReadState, ProgramOnCompletionGetsTheCallerAndNeverTheDoorsCode) {
    Scenario s = call("123", false);
    s.files["hook"] =
        "#!/bin/sh\n"
        "printf '%s|' \"$@\" > hook.out\n"
        "printf '%s|%s|%s\\n' \"$GAZETRON_USER\" \"$GAZETRON_BBS\" \"$GAZETRON_NODE\" >> hook.out\n"
        "cat >> hook.out\n"  // standard input is empty, not the caller's line
        "echo 'for the sysop'\n"
        "exit 3\n";
    s.executables = {"hook"};
    s.env["GAZETRON_ON_COMPLETE"] = "./hook 'two words' \"a \\\"quote\\\"\" $HOME";
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("hook.out"), "two words|a \"quote\"|$HOME|PAT EXAMPLE|HARBOUR LIGHT BBS|1\n");
    EXPECT_EQ(r.caller.find("for the sysop"), std::string::npos);
    EXPECT_EQ(r.stdout_bytes.find("for the sysop"), std::string::npos);
    EXPECT_EQ(r.reports,
              "gazetron: ./hook: for the sysop\n"
              "gazetron: GAZETRON_ON_COMPLETE ./hook for PAT EXAMPLE: exit status 3\n");

    // A command line that cannot be split is not run, and said so.
    s.env["GAZETRON_ON_COMPLETE"] = "./hook 'two words";
    s.env["GAZETRON_STATE"] = db_ + "3";
    Result open_quote = run(s);
    EXPECT_EQ(open_quote.exit_code, 0);
    EXPECT_EQ(open_quote.reports, "gazetron: GAZETRON_ON_COMPLETE is not run: a ' is not closed\n");

    // A program that cannot be started changes nothing for the caller.
    s.env["GAZETRON_ON_COMPLETE"] = "./no-such-program";
    s.env["GAZETRON_STATE"] = db_ + "2";
    Result missing = run(s);
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_NE(missing.caller.find("Thanks for using the GAZTRON"), std::string::npos);
    EXPECT_NE(missing.reports.find("./no-such-program for PAT EXAMPLE: cannot start: No such file"),
              std::string::npos)
        << missing.reports;
}

// A BBS that ignores SIGCHLD passes that on to the door: the program's own
// status is still reported, as soon as it ends.
TEST_F(ReadState, ProgramStatusStandsWhenTheBbsIgnoresChildren) {
    Scenario s = call("123", false);
    s.files["hook"] = "#!/bin/sh\nexit 3\n";
    s.executables = {"hook"};
    s.env["GAZETRON_ON_COMPLETE"] = "./hook";
    s.prepare = [] { signal(SIGCHLD, SIG_IGN); };
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.reports, "gazetron: GAZETRON_ON_COMPLETE ./hook for PAT EXAMPLE: exit status 3\n");
}

// The program's bound is on the door's clock: on the simulated PC its 10 s
// pass at once. What it started in its group goes with it, and the caller
// it is told of is this call's, whatever the door's environment held.
TEST_F(ReadState, ProgramIsStoppedAtItsBoundWithWhatItStarted) {
    Scenario s = call("123", false);
    s.files["hook"] =
        "#!/bin/sh\n"
        "echo \"$GAZETRON_USER\" > hook.user\n"
        "sleep 33 &\n"
        "echo $! > hook.pid\n"
        "wait\n";
    s.executables = {"hook"};
    s.env["GAZETRON_ON_COMPLETE"] = "./hook";
    s.env["GAZETRON_USER"] = "STALE NAME";
    Result r = run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("hook.user"), "PAT EXAMPLE\n");
    EXPECT_NE(r.reports.find("./hook for PAT EXAMPLE: stopped after 10 s (ended by signal 15"),
              std::string::npos)
        << r.reports;
    pid_t sleeper = static_cast<pid_t>(std::stol("0" + r.file("hook.pid")));
    ASSERT_GT(sleeper, 0);
    bool gone = false;  // killed; a zombie until whoever inherited it reaps it
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string line;
        gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << "sleep 33 outlived the door's program";
    if (!gone) kill(sleeper, SIGKILL);
}

TEST_F(ReadState, UnusableDatabaseServesTheCallerAsIfNothingWasRead) {
    // A database made by a call, for the truncated case.
    ASSERT_EQ(run(call("123", false)).exit_code, 0);
    std::ifstream in(db_, std::ios::binary);
    std::string made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(made.size(), 4096u);
    std::string noise;
    for (int i = 0; i < 5000; i++) noise += static_cast<char>((i * 7919 + 13) % 251);
    struct Case {
        const char* name;
        std::string content;  // of the file at the path ("<dir>": a directory)
    } cases[] = {
        {"random bytes", noise},
        {"truncated", made.substr(0, made.size() / 2 + 100)},
        {"a directory", "<dir>"},
        {"another program's database", ""},  // filled below
    };
    // Our header with another application id: SQLite, but not ours.
    cases[3].content = made;
    cases[3].content[68] = 0x12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(db_);
        fs::remove(db_ + "-wal");
        fs::remove(db_ + "-shm");
        if (c.content == "<dir>") {
            fs::create_directory(db_);
        } else {
            std::ofstream(db_, std::ios::binary) << c.content;
        }
        // The same caller: everything unread, the run as usual.
        Result r = run(call("123", false));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(Result::count(r.caller, kSelect), 3);
        EXPECT_NE(r.caller.find("Thanks for using the GAZTRON"), std::string::npos);
        EXPECT_EQ(r.stdout_bytes.find("exitinfo"), std::string::npos);
        // The sysop is told once, with the path, though three items were read.
        EXPECT_EQ(Result::count(r.reports, "gazetron: read-state database " + db_ + ": "), 1)
            << r.reports;
        EXPECT_EQ(Result::count(r.reports, "\n"), 1) << r.reports;
        if (c.content == "<dir>") {
            EXPECT_TRUE(fs::is_directory(db_));
            EXPECT_TRUE(fs::is_empty(db_));
        } else {
            std::ifstream after(db_, std::ios::binary);
            std::string now((std::istreambuf_iterator<char>(after)),
                            std::istreambuf_iterator<char>());
            EXPECT_TRUE(now == c.content) << "the file was changed";
        }
    }
    // A zero-byte file is an empty database, as SQLite has it (a door killed
    // while making the database leaves one): it is used.
    fs::remove_all(db_);
    std::ofstream(db_, std::ios::binary).close();
    EXPECT_EQ(run(call("123", false)).exit_code, 0);
    EXPECT_NE(run(call("", false)).caller.find(kNoNews), std::string::npos);
}

}  // namespace
