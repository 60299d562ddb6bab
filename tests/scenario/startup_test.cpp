// Start-up and shutdown of a door run on the simulated PC.
#include <gtest/gtest.h>

#include "door/door.h"
#include "harness.h"
#include "platform/pc/pc.h"

using scenario::Result;
using scenario::Scenario;

namespace {

const char kUsage[] =
    "Usage is:\r\n\r\ngazetron c:\\<path to dorinfo1.def>\\\r\n\r\nMake sure to have trailing "
    "backslash!\r\n";

const char kColourReset[] = "\x1b[0;2;37m\r\n";
// The menu clears the local screen through standard output.
const std::string kClearThenReset = std::string("\x1b[0;2m\x1b[2J") + kColourReset;

// A node with a configuration of no items and no drop file: a local run
// that ends right after the menu's header.
Scenario local_node() {
    Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "0\r\nA1\r\n";
    return s;
}

// Nothing of the run may have been touched: no raw mode, no exit handler,
// no serial call.
void expect_untouched(const Result& r) {
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.driver_calls, "");
    EXPECT_EQ(r.stdout_info, 0x80D3);
    EXPECT_EQ(r.stdout_bytes.find(kColourReset), std::string::npos);
}

}  // namespace

// (The program's own options, --help and --version among them, never reach
// the door: tests/e2e/test_command_line.sh.)
TEST(Startup, UsageTextWithoutArgumentAndNothingElse) {
    Scenario s;
    s.files["gazetron.cfg"] = "1\nA1\nNews\n0\n";
    Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, kUsage);
    EXPECT_EQ(r.caller, "");
    expect_untouched(r);
}

TEST(Startup, OverlongDirectoryEndsBeforeAnythingIsTouched) {
    Scenario s = local_node();
    // A name longer than the host takes cannot be cut to some other place.
    s.args = {std::string(MAXPATH, 'd')};
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "The drop-file directory may be at most " +
                                  std::to_string(MAXPATH - 1) + " characters long.\r\n");
    expect_untouched(r);

    // A long directory is no reason to refuse: the run goes on.
    s.args = {std::string(MAXPATH - 1, 'd')};
    r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.log.find("raw on"), std::string::npos);
}

TEST(Startup, MissingConfigurationEndsWithItsMessageOnly) {
    Scenario s;
    s.args = {"node\\"};
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "Unable to open gazetron.cfg");
    // The drop file is read first: where the caller is decides where even
    // this line may go.
    EXPECT_EQ(r.reports,
              "gazetron: no drop file at node\\ (No such file or directory): a local run with the "
              "built-in caller\n"
              "gazetron: cannot open " +
                  r.dir + "/gazetron.cfg: No such file or directory\n");
    expect_untouched(r);
}

TEST(Startup, LocalRunSetsRawModeRunsTheHandlerOnceAndRestores) {
    // Standard output already raw before the door: cooked afterwards all the same.
    for (uint16_t before : {uint16_t{0x80D3}, uint16_t{0x80F3}}) {
        Scenario s = local_node();
        s.stdout_info = before;
        Result r = scenario::run(s);
        SCOPED_TRACE(before);
        EXPECT_EQ(r.crash, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.log, "raw on\nexit handler\nraw off\n");
        EXPECT_EQ(r.stdout_info, 0x80D3);
        EXPECT_EQ(r.stdout_bytes, kClearThenReset);
        EXPECT_EQ(r.driver_calls, "");  // a local run never calls the driver
        EXPECT_EQ(r.caller, "");
    }
}

TEST(Startup, OnlyTheFirstArgumentCountsAndNoSeparatorIsAdded) {
    // "node" without a backslash names the file "nodeDORINFO1.DEF".
    Scenario s = local_node();
    s.args = {"node", "ignored", "also ignored"};
    s.files["nodeDORINFO1.DEF"] = scenario::lines(
        {"BBS", "S", "Y", "COM1", "2400", "0", "PAT", "EXAMPLE", "X", "0", "5", "10"});
    s.files["node/DORINFO1.DEF"] = "this one must not be read\r\n";
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.driver_calls.substr(0, 2), "04");  // remote: the line speed came from it
}

TEST(Startup, CtrlBreakNeverEndsTheRun) {
    // At once (before start-up has set its hook: the break waits for it), and
    // after start-up has read the time and installed its handler.
    for (double at : {0.0, 0.005}) {
        Scenario s = local_node();
        scenario::KeyEvent brk;
        brk.at = at;
        brk.ctrl_break = true;
        s.keys = {brk};
        Result r = scenario::run(s);
        SCOPED_TRACE(at);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.log.find("ctrl-break\n"), std::string::npos) << r.log;
        EXPECT_EQ(Result::count(r.log, "exit handler"), 1);
        EXPECT_EQ(r.stdout_bytes, kClearThenReset);
    }
}

TEST(Startup, ExitHandlerClosesTheFilesLeftOpen) {
    Scenario s = local_node();
    s.program = [] {
        dos_atexit(deinitialize);
        for (int i = 0; i < 3; i++) dos_fopen("gazetron.cfg", "rt");
        dos_exit(0);
    };
    // After the handler, every slot of the file table is free again.
    s.probe = [] {
        int opened = 0;
        while (opened < DOS_MAX_FILES + 1 && dos_fopen("gazetron.cfg", "rb") != nullptr) opened++;
        return std::to_string(opened);
    };
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.probe, std::to_string(DOS_MAX_FILES));
}
