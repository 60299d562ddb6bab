// DOOR32.SYS and DOOR.SYS as the door reads them, against hand-written files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/state.h"
#include "harness.h"
#include "platform/machine/machine.h"
#include "platform/serial/driver.h"

using scenario::lines;

namespace {

std::string door_state() {
    return "bbs=[" + std::string(system_name) + "] port=" + std::to_string(commport) +
           " baud=" + std::to_string(baud) + " user=[" + username +
           "] ansi=" + std::to_string(graphics) + " limit=" + std::to_string(timelimit) +
           " node=" + std::to_string(nodenumber) + " com1=" + pc::machine().serial->setting(0);
}

std::string read_as(const std::string& name, const std::string& content) {
    scenario::Scenario s;
    s.args = {"node"};
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files["node/" + name] = content;
    s.probe = door_state;
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    return r.probe;
}

// Synchronet's DOOR32.SYS for a caller on node 3.
std::vector<std::string> door32() {
    return {"2",  "17",          "115200", "Synchronet BBS for Linux v3.20",
            "42", "Pat Example", "patx",   "50",
            "45", "1",           "3"};
}

std::vector<std::string> set(std::vector<std::string> l, size_t line, const std::string& text) {
    l[line - 1] = text;
    return l;
}
std::string with(const std::vector<std::string>& l, size_t line, const std::string& text) {
    return lines(set(l, line, text), "\n");
}

std::vector<std::string> doorsys() {
    std::vector<std::string> l = {
        "COM2:",    "38400",       "8",         "4",        "38400",    "Y",      "N",   "Y",
        "Y",        "Pat Example", "Somewhere", "555-0100", "555-0101", "secret", "50",  "12",
        "01/02/26", "2712",        "45",        "GR",       "24",       "N",      "",    "",
        "12/31/99", "42",          "Z",         "0",        "0",        "0",      "9999"};
    // Lines 32 to 52 of the long form: the sysop's name is line 35.
    std::vector<std::string> more = {"01/01/80", "C:\\BBS", "C:\\MSG", "Chris Sample", "patx"};
    l.insert(l.end(), more.begin(), more.end());
    while (l.size() < 52) l.push_back("0");
    return l;
}

struct Case {
    const char* name;
    std::string file;
    std::string state;
};

}  // namespace

TEST(Door32, Table) {
    const std::string sbbs = "bbs=[Synchronet BBS for Linux v3.20]";
    const Case cases[] = {
        {"every field, LF line ends", lines(door32(), "\n"),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=1 limit=45 node=3 com1=fd:17"},
        {"CR LF line ends", lines(door32()),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=1 limit=45 node=3 com1=fd:17"},
        {"comm type 0 is local and names no link", with(door32(), 1, "0"),
         sbbs + " port=0 baud=0 user=[Pat Example] ansi=1 limit=45 node=3 com1=fake:0"},
        {"comm type 1 is a serial line on the descriptor", with(door32(), 1, "1"),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=1 limit=45 node=3 com1=fd:17"},
        {"an unknown comm type is local", with(door32(), 1, "7"),
         sbbs + " port=0 baud=0 user=[Pat Example] ansi=1 limit=45 node=3 com1=fake:0"},
        {"no speed: still remote", with(door32(), 3, "0"),
         sbbs + " port=0 baud=38400 user=[Pat Example] ansi=1 limit=45 node=3 com1=fd:17"},
        // Still remote: the start-up looks for the caller on standard input
        // and output (ENiGMA's -1).
        {"a handle that is no number: remote, no link", with(door32(), 2, "socket"),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=1 limit=45 node=3 com1=fake:0"},
        {"handle -1: remote, no link", with(door32(), 2, "-1"),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=1 limit=45 node=3 com1=fake:0"},
        {"emulation 0 is plain, 3 (RIP) is ANSI", with(door32(), 10, "0"),
         sbbs + " port=0 baud=65535 user=[Pat Example] ansi=0 limit=45 node=3 com1=fd:17"},
        {"no real name: the handle", with(door32(), 6, ""),
         sbbs + " port=0 baud=65535 user=[patx] ansi=1 limit=45 node=3 com1=fd:17"},
        {"junk in number fields keeps the defaults",
         lines({"2", "9", "fast", "X", "y", "Pat", "", "z", "lots", "ansi", "node"}, "\n"),
         "bbs=[X] port=0 baud=38400 user=[Pat] ansi=0 limit=30 node=1 com1=fd:9"},
        {"ends after the handle", lines({"2", "5"}, "\n"),
         "bbs=[] port=0 baud=38400 user=[Rowan Pelly] ansi=0 limit=30 node=1 com1=fd:5"},
        {"empty file: local, defaults", "",
         "bbs=[] port=0 baud=0 user=[Rowan Pelly] ansi=0 limit=30 node=1 com1=fake:0"},
        {"very long lines are cut and count once",
         lines({"2", "17", "2400", std::string(300, 'B'), "1", std::string(200, 'N'), "", "1", "20",
                "1", "2"},
               "\n"),
         "bbs=[" + std::string(63, 'B') + "] port=0 baud=2400 user=[" + std::string(35, 'N') +
             "] ansi=1 limit=20 node=2 com1=fd:17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_as("DOOR32.SYS", c.file), c.state);
    }
}

TEST(Door32, TheSysopsPortSettingWins) {
    setenv("FOSSIL_COM1", "fd:17,telnet", 1);
    std::string state = read_as("door32.sys", lines(door32(), "\n"));
    unsetenv("FOSSIL_COM1");
    // The harness's own lookup stands: the drop file's link was not used.
    EXPECT_NE(state.find(" com1=fake:0"), std::string::npos) << state;
    EXPECT_NE(state.find(" baud=65535"), std::string::npos) << state;
}

TEST(DoorSys, Table) {
    const std::vector<std::string> full = doorsys();
    const std::vector<std::string> short_form(full.begin(), full.begin() + 31);
    const Case cases[] = {
        {"the 52-line form, LF line ends", lines(doorsys(), "\n"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 "
         "com1=fake:0"},
        {"CR LF line ends", lines(doorsys()),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 "
         "com1=fake:0"},
        {"the 31-line form", lines(short_form),
         "bbs=[] port=1 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 com1=fake:0"},
        {"COM0: is a local run", with(doorsys(), 1, "COM0:"),
         "bbs=[Chris Sample] port=0 baud=0 user=[Pat Example] ansi=1 limit=45 node=4 com1=fake:0"},
        {"a remote port without a speed is still remote", with(set(doorsys(), 2, "0"), 1, "COM1:"),
         "bbs=[Chris Sample] port=0 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 "
         "com1=fake:0"},
        {"NG is plain text", with(doorsys(), 20, "NG"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=0 limit=45 node=4 "
         "com1=fake:0"},
        // The rest of line 1 that is no COMn (n from 1) is a local run; WWIV
        // writes COM1 without its colon.
        {"LOCAL is a local run", with(doorsys(), 1, "LOCAL"),
         "bbs=[Chris Sample] port=0 baud=0 user=[Pat Example] ansi=1 limit=45 node=4 com1=fake:0"},
        {"an empty line 1 is a local run", with(doorsys(), 1, ""),
         "bbs=[Chris Sample] port=0 baud=0 user=[Pat Example] ansi=1 limit=45 node=4 com1=fake:0"},
        {"COM1 without its colon is COM1", with(doorsys(), 1, "COM1"),
         "bbs=[Chris Sample] port=0 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 "
         "com1=fake:0"},
        // Minutes and seconds that disagree: the minutes count.
        {"the minutes win over the seconds", with(doorsys(), 19, "20"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=20 node=4 "
         "com1=fake:0"},
        {"negative minutes: no time left", with(doorsys(), 19, "-5"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=0 node=4 "
         "com1=fake:0"},
        {"no minutes and negative seconds: no time left",
         with(set(doorsys(), 19, "soon"), 18, "-300"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=0 node=4 "
         "com1=fake:0"},
        {"no minutes line: the seconds", with(doorsys(), 19, "soon"),
         "bbs=[Chris Sample] port=1 baud=38400 user=[Pat Example] ansi=1 limit=45 node=4 "
         "com1=fake:0"},
        {"no name: the handle", with(doorsys(), 10, ""),
         "bbs=[Chris Sample] port=1 baud=38400 user=[patx] ansi=1 limit=45 node=4 com1=fake:0"},
        {"junk everywhere keeps the defaults",
         lines({"modem", "fast", "8", "first", "", "", "", "", "", "Pat"}, "\n"),
         "bbs=[] port=0 baud=0 user=[Pat] ansi=0 limit=30 node=1 com1=fake:0"},
        {"ends after the speed", lines({"COM3:", "9600"}, "\n"),
         "bbs=[] port=2 baud=9600 user=[Rowan Pelly] ansi=0 limit=30 node=1 com1=fake:0"},
        {"a very long name line is cut and counts once", with(doorsys(), 10, std::string(500, 'N')),
         "bbs=[Chris Sample] port=1 baud=38400 user=[" + std::string(35, 'N') +
             "] ansi=1 limit=45 node=4 com1=fake:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_as("DOOR.SYS", c.file), c.state);
    }
}

// The BBS's user number, by which the door's own read state knows a caller:
// DOOR32.SYS line 5, DOOR.SYS line 26; none (0) where it is not a number
// above 0.
TEST(DropFiles, UserNumber) {
    struct NumberCase {
        const char* name;
        std::string file;
        std::string content;
        long number;
    } cases[] = {
        {"DOOR32.SYS", "DOOR32.SYS", lines(door32(), "\n"), 42},
        {"DOOR32.SYS zero", "DOOR32.SYS", with(door32(), 5, "0"), 0},
        {"DOOR32.SYS not a number", "DOOR32.SYS", with(door32(), 5, "x"), 0},
        {"DOOR.SYS", "DOOR.SYS", lines(doorsys(), "\r\n"), 42},
        {"DOOR.SYS negative", "DOOR.SYS", with(doorsys(), 26, "-3"), 0},
        // Two callers must never meet in one number: text after the digits,
        // or a number too large for the door, is none.
        {"DOOR32.SYS digits and text", "DOOR32.SYS", with(door32(), 5, "12abc"), 0},
        {"DOOR32.SYS too large", "DOOR32.SYS", with(door32(), 5, "99999999999999999999"), 0},
        {"DOOR32.SYS the largest", "DOOR32.SYS", with(door32(), 5, "9223372036854775807"),
         9223372036854775807L},
        {"DOOR.SYS blanks around", "DOOR.SYS", with(doorsys(), 26, " 7 "), 7},
        {"DOOR.SYS a sign", "DOOR.SYS", with(doorsys(), 26, "+7"), 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Scenario s;
        s.args = {"node"};
        s.files["gazetron.cfg"] = "0\nA1\n";
        s.files["node/" + c.file] = c.content;
        s.probe = [] { return std::to_string(usernumber); };
        EXPECT_EQ(scenario::run(s).probe, std::to_string(c.number));
    }
}
