// The drop file as the door reads it at start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "door/files/files.h"
#include "door/state.h"
#include "harness.h"

using scenario::lines;

namespace {

std::string door_state() {
    return "bbs=[" + std::string(system_name) + "] port=" + std::to_string(commport) +
           " baud=" + std::to_string(baud) + " user=[" + username +
           "] ansi=" + std::to_string(graphics) + " limit=" + std::to_string(timelimit);
}

const std::string kDefaults = "bbs=[] port=0 baud=0 user=[Rowan Pelly] ansi=0 limit=30";

// Reads `drop` as node\DORINFO1.DEF (the name in the directory as given).
std::string read_drop(const std::string& drop, const std::string& name = "node/DORINFO1.DEF") {
    scenario::Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files[name] = drop;
    s.probe = door_state;
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    return r.probe;
}

std::vector<std::string> example() {
    return {"HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM2",
            "2400 BAUD,N,8,1",   "0",     "PAT",    "EXAMPLE",
            "SOMEWHERE",         "1",     "50",     "45"};
}

struct Case {
    const char* name;
    std::string drop;
    std::string state;
};

}  // namespace

TEST(DropFile, Table) {
    auto with = [](int line, const std::string& text) {
        std::vector<std::string> l = example();
        l[line - 1] = text;
        return lines(l);
    };
    const std::string name20(20, 'F'), last20(20, 'L');
    const Case cases[] = {
        {"worked example", lines(example()),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"LF line ends", lines(example(), "\n"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"CR-only line ends make one long line", lines(example(), "\r"),
         "bbs=[" +
             std::string("HARBOUR LIGHT BBSCHRISSAMPLECOM22400 BAUD,N,8,10PATEXAMPLESOMEWHERE15045")
                 .substr(0, 63) +
             "] port=0 baud=0 user=[Rowan Pelly] ansi=0 limit=30"},
        {"empty file", "", kDefaults},
        {"ends after line 5", lines({"B", "S", "Y", "COM3", "9600"}),
         "bbs=[B] port=2 baud=9600 user=[Rowan Pelly] ansi=0 limit=30"},
        {"ends after line 7", lines({"B", "S", "Y", "COM1", "0", "0", "PAT"}),
         "bbs=[B] port=0 baud=0 user=[PAT] ansi=0 limit=30"},
        {"COM1 and COM0 both give port 0", with(4, "COM0"),
         "bbs=[HARBOUR LIGHT BBS] port=0 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"COM4 gives 3", with(4, "COM4"),
         "bbs=[HARBOUR LIGHT BBS] port=3 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"port line ending before its fourth character", with(4, "CO"),
         "bbs=[HARBOUR LIGHT BBS] port=0 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"port above 255 leaves 0", with(4, "COM300"),
         "bbs=[HARBOUR LIGHT BBS] port=0 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"negative port leaves 0", with(4, "COM-2"),
         "bbs=[HARBOUR LIGHT BBS] port=0 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"graphics 2 is ANSI", with(10, "2"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"speed 65535 is kept", with(5, "65535"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=65535 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"speed 65536 saturates", with(5, "65536"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=65535 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"speed above 65535 stays remote", with(5, "131072"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=65535 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"non-numeric speed is a local run", with(5, "LOCAL"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=0 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"huge limit", with(12, "99999999999999999999"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=65535"},
        {"negative limit", with(12, "-5"),
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=0"},
        {"BBS name cut to 63", with(1, std::string(70, 'N')),
         "bbs=[" + std::string(63, 'N') + "] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
        {"20 and 20 characters of name make 35",
         lines({"B", "S", "Y", "COM1", "0", "0", name20, last20}),
         "bbs=[B] port=0 baud=0 user=[" + name20 + " " + last20.substr(0, 14) +
             "] ansi=0 limit=30"},
        {"35-character first name leaves no room",
         lines({"B", "S", "Y", "COM1", "0", "0", std::string(40, 'F'), "LAST"}),
         "bbs=[B] port=0 baud=0 user=[" + std::string(35, 'F') + "] ansi=0 limit=30"},
        {"empty last name", lines({"B", "S", "Y", "COM1", "0", "0", "PAT", ""}),
         "bbs=[B] port=0 baud=0 user=[PAT ] ansi=0 limit=30"},
        {"empty first name", lines({"B", "S", "Y", "COM1", "0", "0", "", "EXAMPLE"}),
         "bbs=[B] port=0 baud=0 user=[ EXAMPLE] ansi=0 limit=30"},
        {"a line of 80 characters is followed by an empty one",
         lines({std::string(80, 'N'), "S", "Y", "COM2", "2400", "0", "PAT"}),
         "bbs=[" + std::string(63, 'N') + "] port=0 baud=0 user=[0 PAT] ansi=0 limit=30"},
        {"lines after the twelfth are not read", lines(example()) + "COM9\r\n1\r\n",
         "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_drop(c.drop), c.state);
    }
}

TEST(DropFile, NameMatchedWithoutRegardToCaseAndMissingFileIsLocal) {
    EXPECT_EQ(read_drop(lines(example()), "node/dorinfo1.def"),
              "bbs=[HARBOUR LIGHT BBS] port=1 baud=2400 user=[PAT EXAMPLE] ansi=1 limit=45");
    EXPECT_EQ(read_drop(lines(example()), "elsewhere/DORINFO1.DEF"), kDefaults);
}

TEST(DropFile, BinaryJunkGivesBoundedFields) {
    std::string junk;
    for (int i = 0; i < 4000; i++) junk += static_cast<char>((i * 131 + 7) % 256);
    scenario::Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files["node/DORINFO1.DEF"] = junk;
    s.probe = [] {
        return std::to_string(std::strlen(system_name)) + " " +
               std::to_string(std::strlen(username)) + " " + std::to_string(graphics);
    };
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    int bbs = -1, user = -1, ansi = -1;
    ASSERT_EQ(std::sscanf(r.probe.c_str(), "%d %d %d", &bbs, &user, &ansi), 3) << r.probe;
    EXPECT_LE(bbs, 63);
    EXPECT_LE(user, 35);
    EXPECT_LE(ansi, 1);
}

TEST(StripCr, RemovesOnlyTrailingLineEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc\r\n", "abc"}, {"abc\n\r", "abc"},   {"abc\n\n\r\n", "abc"}, {"\r\n\n", ""},
        {"", ""},           {" a b \n", " a b "}, {"a\rb\n", "a\rb"},
    };
    for (auto [in, out] : cases) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", in);
        EXPECT_EQ(STRIPCR(buf), buf);
        EXPECT_STREQ(buf, out) << "from [" << in << "]";
    }
}
