// Which drop file the door finds from its argument, and where it then looks
// for the exit-information file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "door/state.h"
#include "fixtures.h"
#include "harness.h"

using scenario::lines;

namespace {

// A DORINFO drop file whose caller's first name tells which file was read.
std::string dorinfo(const std::string& who) {
    return lines({"BBS", "S", "Y", "COM1", "0", "0", who, "X", "", "0", "", "30"});
}
std::string door32(const std::string& who) {
    return lines({"0", "0", "0", "BBS", "1", who, "", "10", "30", "0", "1"});
}
std::string doorsys(const std::string& who) {
    return lines({"COM0:", "0", "8", "1", "0", "Y", "N", "Y", "Y", who});
}

struct Found {
    std::string caller, dropfile, dropdir;
    int node = 0;
    std::string sysop;  // what the sysop was told
};

Found find(const std::map<std::string, std::string>& files, const std::string& arg,
           const std::map<std::string, int>& older = {}) {
    scenario::Scenario s;
    s.args = {arg};
    s.files = files;
    s.older = older;
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.probe = [] {
        return std::string(username) + "|" + dropfile + "|" + dropdir + "|" +
               std::to_string(nodenumber);
    };
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    Found f;
    size_t a = r.probe.find('|'), b = r.probe.find('|', a + 1), c = r.probe.find('|', b + 1);
    f.caller = r.probe.substr(0, a);
    f.dropfile = r.probe.substr(a + 1, b - a - 1);
    f.dropdir = r.probe.substr(b + 1, c - b - 1);
    f.node = std::atoi(r.probe.c_str() + c + 1);
    f.sysop = r.reports;
    return f;
}

struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string arg;
    std::string caller, dropfile, dropdir;
    int node;
};

}  // namespace

TEST(DropFind, OrderOfTheFilesInADirectory) {
    const std::string d1 = "node/DORINFO1.DEF", d32 = "node/DOOR32.SYS", ds = "node/DOOR.SYS";
    const Case cases[] = {
        {"all of them: DORINFO1.DEF",
         {{d1, dorinfo("ONE")},
          {d32, door32("D32")},
          {ds, doorsys("DSYS")},
          {"node/DORINFO2.DEF", dorinfo("TWO")}},
         "node\\",
         "ONE X",
         "node\\DORINFO1.DEF",
         "node\\",
         1},
        {"no DORINFO1.DEF: DOOR32.SYS",
         {{d32, door32("D32")}, {ds, doorsys("DSYS")}, {"node/DORINFO2.DEF", dorinfo("TWO")}},
         "node\\",
         "D32",
         "node\\DOOR32.SYS",
         "node\\",
         1},
        {"then DOOR.SYS",
         {{ds, doorsys("DSYS")}, {"node/DORINFO2.DEF", dorinfo("TWO")}},
         "node\\",
         "DSYS",
         "node\\DOOR.SYS",
         "node\\",
         1},
        {"only DORINFO2.DEF, with the separator",
         {{"node/DORINFO2.DEF", dorinfo("TWO")}},
         "node\\",
         "TWO X",
         "node\\DORINFO2.DEF",
         "node\\",
         2},
        {"only DORINFO2.DEF, without the separator",
         {{"node/DORINFO2.DEF", dorinfo("TWO")}},
         "node",
         "TWO X",
         "node/DORINFO2.DEF",
         "node/",
         2},
        {"names in any case",
         {{"node/door32.sys", door32("D32")}, {"node/dorinfo2.def", dorinfo("TWO")}},
         "node",
         "D32",
         "node/door32.sys",
         "node/",
         1},
        {"lowest of several DORINFO<n>.DEF",
         {{"node/DORINFO12.DEF", dorinfo("TWELVE")}, {"node/DORINFO3.DEF", dorinfo("THREE")}},
         "node/",
         "THREE X",
         "node/DORINFO3.DEF",
         "node/",
         3},
        {"DORINFO0.DEF and leading zeros name no node",
         {{"node/DORINFO0.DEF", dorinfo("ZERO")}, {"node/DORINFO07.DEF", dorinfo("SEVEN")}},
         "node/",
         "Rowan Pelly",
         "",
         "node/",
         1},
        {"the prefix rule keeps the prefix for the exit information",
         {{"nodeDORINFO1.DEF", dorinfo("PREFIX")}, {"node/DOOR32.SYS", door32("D32")}},
         "node",
         "PREFIX X",
         "nodeDORINFO1.DEF",
         "node",
         1},
        {"a drop file named itself",
         {{"node/dorinfo4.def", dorinfo("FOUR")}, {d1, dorinfo("ONE")}},
         "node/dorinfo4.def",
         "FOUR X",
         "node/dorinfo4.def",
         "node/",
         4},
        {"DOOR.SYS named itself",
         {{ds, doorsys("DSYS")}, {d1, dorinfo("ONE")}},
         "node\\DOOR.SYS",
         "DSYS",
         "node\\DOOR.SYS",
         "node\\",
         1},
        {"a drop file in the current directory",
         {{"DOOR32.SYS", door32("HERE")}},
         "DOOR32.SYS",
         "HERE",
         "DOOR32.SYS",
         "",
         1},
        {"an empty directory", {{"node/notes.txt", "x"}}, "node", "Rowan Pelly", "", "node/", 1},
        {"a file of another name",
         {{"node/notes.txt", "x"}},
         "node/notes.txt",
         "Rowan Pelly",
         "",
         "node/notes.txt",
         1},
        {"nothing there", {}, "missing\\", "Rowan Pelly", "", "missing\\", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = find(c.files, c.arg);
        EXPECT_EQ(f.caller, c.caller);
        EXPECT_EQ(f.dropfile, c.dropfile);
        EXPECT_EQ(f.dropdir, c.dropdir);
        EXPECT_EQ(f.node, c.node);
    }
}

TEST(DropFind, TheSysopIsToldOfAMissingFileAndOfAChoice) {
    struct Told {
        const char* name;
        std::map<std::string, std::string> files;
        std::string arg, line;
        std::map<std::string, int> older;
    };
    const Told cases[] = {
        {"no such directory",
         {},
         "missing/",
         "gazetron: no drop file at missing/ (No such file or directory): a local run with the "
         "built-in caller\n",
         {}},
        {"an empty directory",
         {{"node/x", ""}},
         "node",
         "gazetron: no drop file at node (no DORINFO1.DEF, DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF "
         "in it): a local run with the built-in caller\n",
         {}},
        {"another file",
         {{"node/x", ""}},
         "node/x",
         "gazetron: no drop file at node/x (not a drop file: the door reads DORINFO<n>.DEF, "
         "DOOR32.SYS and DOOR.SYS): a local run with the built-in caller\n",
         {}},
        {"several nodes",
         {{"node/DORINFO5.DEF", dorinfo("A")},
          {"node/dorinfo2.def", dorinfo("B")},
          {"node/DORINFO9.DEF", dorinfo("C")}},
         "node",
         "gazetron: 3 drop files in node/: dorinfo2.def is used, the newest;",
         {}},
        {"an old DORINFO1.DEF beside a fresh DOOR32.SYS",
         {{"node/DORINFO1.DEF", dorinfo("A")}, {"node/DOOR32.SYS", door32("B")}},
         "node",
         "gazetron: 2 drop files in node/: DOOR32.SYS is used, the newest; DORINFO1.DEF is 1 h 1 "
         "min older\n",
         {{"node/DORINFO1.DEF", 3660}}},
    };
    for (const Told& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = find(c.files, c.arg, c.older);
        EXPECT_NE(f.sysop.find(c.line), std::string::npos) << f.sysop;
        EXPECT_EQ(scenario::Result::count(f.sysop, "gazetron: "), 1) << f.sysop;
    }
    // A drop file found says nothing.
    EXPECT_EQ(find({{"node/DORINFO2.DEF", dorinfo("B")}}, "node").sysop.find("gazetron:"),
              std::string::npos);
}

// A BBS may leave the drop files of earlier calls, and of other door types,
// beside this call's: the one written last is the call, in a directory
// named with its separator or without; files written at the same moment go
// by DORINFO1.DEF, DOOR32.SYS, DOOR.SYS, then the lowest DORINFO<n>.DEF. A
// drop file named on the command line is used however old.
TEST(DropFind, TheNewestDropFileIsTheCall) {
    const std::string d1 = "node/DORINFO1.DEF", d32 = "node/DOOR32.SYS", ds = "node/DOOR.SYS",
                      d2 = "node/DORINFO2.DEF", d9 = "node/DORINFO9.DEF";
    struct Newest {
        const char* name;
        std::map<std::string, std::string> files;
        std::map<std::string, int> older;
        std::string caller;  // for each of "node" and "node/"
    };
    const Newest cases[] = {
        {"old DORINFO1.DEF, fresh DOOR32.SYS",
         {{d1, dorinfo("ONE")}, {d32, door32("D32")}},
         {{d1, 3600}},
         "D32"},
        {"old DOOR32.SYS, fresh DORINFO1.DEF",
         {{d1, dorinfo("ONE")}, {d32, door32("D32")}},
         {{d32, 3600}},
         "ONE X"},
        {"old DOOR.SYS, fresh DORINFO2.DEF",
         {{ds, doorsys("DSYS")}, {d2, dorinfo("TWO")}},
         {{ds, 3600}},
         "TWO X"},
        {"old DORINFO2.DEF, fresh DORINFO9.DEF",
         {{d2, dorinfo("TWO")}, {d9, dorinfo("NINE")}},
         {{d2, 60}},
         "NINE X"},
        {"old DORINFO1.DEF, fresh DOOR.SYS, older DOOR32.SYS",
         {{d1, dorinfo("ONE")}, {d32, door32("D32")}, {ds, doorsys("DSYS")}},
         {{d1, 600}, {d32, 7200}},
         "DSYS"},
        {"written together: DORINFO1.DEF before DOOR32.SYS",
         {{d32, door32("D32")}, {d1, dorinfo("ONE")}},
         {},
         "ONE X"},
        {"written together: DOOR32.SYS before DOOR.SYS and DORINFO2.DEF",
         {{d32, door32("D32")}, {ds, doorsys("DSYS")}, {d2, dorinfo("TWO")}},
         {},
         "D32"},
    };
    for (const Newest& c : cases)
        for (const char* arg : {"node", "node/"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + arg);
            EXPECT_EQ(find(c.files, arg, c.older).caller, c.caller);
        }
    // Named on the command line: the old one all the same.
    Found f = find({{d1, dorinfo("ONE")}, {d32, door32("D32")}}, "node/DORINFO1.DEF", {{d1, 3600}});
    EXPECT_EQ(f.caller, "ONE X");
    EXPECT_EQ(f.sysop.find("gazetron:"), std::string::npos) << f.sysop;
}

TEST(DropFind, ExitInformationIsLookedForBesideTheDropFileUsed) {
    // The caller reads the one item; the flag is cleared in node/EXITINFO.BBS.
    scenario::Scenario s;
    s.args = {"node"};
    s.files["gazetron.cfg"] = "1\nA1\nOnly item\n0\n";
    s.files["nwsfile1.ASC"] = "News.\n";
    s.files["node/DORINFO2.DEF"] =
        lines({"BBS", "S", "Y", "COM1", "0", "0", "PAT", "X", "", "0", "", "30"}, "\n");
    s.files["node/EXITINFO.BBS"] = std::string(476, '\xff');
    s.files["nodeexitinfo.bbs"] = std::string(476, '\xff');
    s.keys = {scenario::keys_after("select", {scenario::ascii('1')}),
              scenario::keys_after("Hit [Enter]", {scenario::ascii('\r')})};
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(static_cast<unsigned char>(r.file("node/EXITINFO.BBS")[361]), 0xFE);
    EXPECT_EQ(r.file("nodeexitinfo.bbs"), std::string(476, '\xff'));
}

TEST(DropFind, ALocalRunWithNoKeyboardEndsAtOnce) {
    struct Run {
        const char* name;
        std::map<std::string, std::string> files;
        std::string line;
    };
    const Run cases[] = {
        {"no drop file",
         {},
         "gazetron: no drop file and no keyboard: nobody could answer this local run; it ends "
         "(code 2)\n"},
        {"a drop file that makes it local",
         {{"node/DOOR32.SYS", door32("PAT")}},
         "gazetron: node/DOOR32.SYS makes this a local run and there is no keyboard to answer it; "
         "it ends (code 2)\n"},
    };
    for (const Run& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Scenario s;
        s.args = {"node"};
        s.files = c.files;
        s.files["gazetron.cfg"] = "1\nA1\nOnly item\n0\n";
        s.keyboard = false;
        scenario::Result r = scenario::run(s);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.reports.find(c.line), std::string::npos) << r.reports;
        // Nothing was set up: no raw mode, no exit handler, no menu.
        EXPECT_EQ(r.log.find("raw on"), std::string::npos) << r.log;
        EXPECT_EQ(r.console.find("select"), std::string::npos);
    }
    // A remote run needs no local keyboard.
    scenario::Scenario s;
    s.args = {"node"};
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files["node/DORINFO1.DEF"] = scenario::drop_file(true, false);
    s.keyboard = false;
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.log.find("raw on"), std::string::npos);
}
