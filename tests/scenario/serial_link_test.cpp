// The serial link through the FOSSIL driver, with a scripted caller.
#include <gtest/gtest.h>

#include <cstring>

#include "door/door.h"
#include "door/files/files.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "fixtures.h"
#include "harness.h"

using pc::serial::FakeEvent;
using scenario::carrier_off;
using scenario::Result;
using scenario::Scenario;

namespace {

const char kLost[] = "\r\n\x04 Lost carrier...\r\n";
const char kNoFossil[] = "\r\nFossil not responding...RTFM.\r\n";
const char kColourReset[] = "\x1b[0;2;37m\r\n";
const std::string kClearThenReset = std::string("\x1b[0;2m\x1b[2J") + kColourReset;

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
// The colour line of start-up: its first byte alone as a block (the cursor
// is not yet known to be off the status bar), the rest of the sequence as
// one more block.
const std::string kColourLine = "04 19 19 ";

// A remote run on COM2 with the drop file's worked example.
Scenario remote() {
    Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "0\nA1\n";
    s.files["node/DORINFO1.DEF"] =
        scenario::lines({"HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM2", "2400 BAUD,N,8,1", "0",
                         "PAT", "EXAMPLE", "SOMEWHERE", "1", "50", "45"});
    return s;
}

// Sends a text byte by byte as the door's senders do: offer, and while the
// driver refuses, check the carrier and offer again.
void send_text(const char* text) {
    for (const char* p = text; *p; p++)
        while (FOSSIL(0x0B, static_cast<unsigned char>(*p)) == 0) CARRCHK();
}

// Start-up up to the serial link, then `text` to the caller.
void start_and_send(const char* text) {
    std::strcpy(path, "node\\");
    GETOPTIONS();
    READINFO();
    dos_atexit(deinitialize);
    FOSSIL(4, 0);
    send_text(text);
}

}  // namespace

TEST(SerialLink, RemoteRunInitialisesDrainsAndReleasesThePort) {
    Result r = scenario::run(remote());
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    // Initialise, the colour line and the menu's header; the drain's carrier
    // check and status; de-initialise; the closing line end still reaches
    // the caller.
    EXPECT_EQ(r.driver_calls.substr(0, kColourLine.size()), kColourLine);
    EXPECT_TRUE(ends_with(r.driver_calls, " 0B 03 03 05 0B 0B")) << r.driver_calls;
    EXPECT_EQ(r.caller.rfind("\x1b[0;1;37m", 0), 0u);
    EXPECT_TRUE(ends_with(r.caller, "anyway!!\n\r\n\r\n\r\n\r\n\r")) << r.caller;
    EXPECT_EQ(r.stdout_bytes, kClearThenReset);
    EXPECT_EQ(r.hangups, 0);
}

TEST(SerialLink, WrongSignatureEndsWithCodeThreeAndSendsNothing) {
    Scenario s = remote();
    s.caller.signature = 0x1955;
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_bytes, std::string(kNoFossil) + kColourReset);  // no menu
    // Only the exit handler's closing line end, after the release.
    EXPECT_EQ(r.caller, "\n\r");
    EXPECT_EQ(Result::count(r.log, "exit handler"), 1);
}

TEST(SerialLink, PortThatCannotBeOpenedSaysWhyThenCodeThree) {
    Scenario s = remote();
    s.caller.open_fails = true;
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 3);
    // The reason once, for the sysop on standard error; the door's own line
    // on the console as ever.
    EXPECT_EQ(r.reports.rfind("gazetron: cannot open the simulated line: ", 0), 0u) << r.reports;
    EXPECT_EQ(Result::count(r.reports, "\n"), 1) << r.reports;
    EXPECT_NE(r.reports.find("(COM2, fake:1)\n"), std::string::npos) << r.reports;
    EXPECT_EQ(r.stdout_bytes.find("simulated line"), std::string::npos) << r.stdout_bytes;
    EXPECT_NE(r.stdout_bytes.find(kNoFossil), std::string::npos) << r.stdout_bytes;
    // The failed port reports an empty transmitter and a carrier: the exit
    // handler ends and code 3 stands.
    EXPECT_EQ(r.stdout_bytes.find(kLost), std::string::npos);
    EXPECT_EQ(r.caller, "");
}

TEST(SerialLink, CarrierLostDuringTheFinalDrain) {
    Scenario s = remote();
    s.caller.events = {carrier_off(0, -1)};
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 1);
    // Two checks a second apart, DTR lowered; from then on the run is local:
    // no de-initialisation, and the rest of the handler runs once.
    EXPECT_TRUE(ends_with(r.driver_calls, " 0B 03 03 06")) << r.driver_calls;
    EXPECT_EQ(r.hangups, 1);
    EXPECT_EQ(r.stdout_bytes, "\x1b[0;2m\x1b[2J" + std::string(kLost) + kColourReset);
    EXPECT_EQ(r.log, "raw on\nexit handler\nexit requested in handler\nexit handler\nraw off\n");
}

TEST(SerialLink, CarrierBackWithinTheGraceKeepsTheRun) {
    Scenario s = remote();
    s.caller.events = {carrier_off(0, 0.5)};
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(ends_with(r.driver_calls, " 0B 03 03 03 05 0B 0B")) << r.driver_calls;
    EXPECT_EQ(r.stdout_bytes, kClearThenReset);
}

TEST(SerialLink, CarrierLostMidTextEndsWithCodeOneAndTheRestIsLocal) {
    Scenario s = remote();
    s.caller.ring_size = 8;
    FakeEvent drop = carrier_off(-1, -1);
    drop.after_sent = "Hello";
    s.caller.events = {drop};
    s.program = [] { start_and_send("Hello, caller: this text is longer than the ring."); };
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_bytes, std::string(kLost) + kColourReset);
    EXPECT_EQ(r.caller.rfind("Hello", 0), 0u) << r.caller;
    EXPECT_LT(r.caller.size(), std::strlen("Hello, caller: this text is longer than the ring."));
    // After the lost carrier nothing more went to the driver.
    EXPECT_EQ(r.driver_calls.substr(r.driver_calls.size() - 2), "06");
    EXPECT_EQ(Result::count(r.log, "exit handler"), 1);
}

TEST(SerialLink, RefusedBytesAreOfferedAgainUntilTaken) {
    Scenario s = remote();
    FakeEvent refuse;
    refuse.kind = FakeEvent::Kind::refuse;
    refuse.count = 5;
    s.caller.events = {refuse};
    s.program = [] { start_and_send("ABC"); };
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller, "ABC\n\r");
    // Five refusals of "A", each followed by a carrier check, then taken.
    const std::string refusals = "04 0B 03 0B 03 0B 03 0B 03 0B 03 0B 0B 0B ";
    EXPECT_EQ(r.driver_calls.substr(0, refusals.size()), refusals);
}

TEST(SerialLink, LocalRunMakesNoDriverCall) {
    Scenario s = remote();
    s.files["node/DORINFO1.DEF"] = scenario::lines({"BBS", "S", "Y", "COM2", "0"});
    // Every call answers 0 and nothing reaches the driver.
    s.program = [] {
        start_and_send("");
        if (FOSSIL(0x0B, 'x') != 0 || FOSSIL(0x02, 0) != 0 || FOSSIL(8, 0) != 0 || CARRCHK() != 0)
            dos_exit(9);
    };
    Result r = scenario::run(s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.driver_calls, "");
}

// Told to end (SIGTERM, SIGHUP) at any moment of a run, the final drain and
// the exit handler's last steps included, the code is 1: whichever status
// request sees the hang-up first, and whatever code the end in progress had.
// Also with a caller who reads nothing, so the drain waits until the end.
TEST(SerialLink, EndSignalAtAnyStageGivesCodeOne) {
    for (bool never_reads : {false, true}) {
        bool in_handler = false;
        for (int ms = 0; ms < 150; ms += 2) {
            Scenario s = remote();
            s.caller.never_reads = never_reads;
            s.caller.hangup_ends_line = true;
            scenario::KeyEvent end;
            end.at = ms / 1000.0;
            end.end_signal = true;
            s.keys = {end};
            Result r = scenario::run(s);
            SCOPED_TRACE(testing::Message() << "reads nothing " << never_reads << ", " << ms);
            EXPECT_EQ(r.crash, "");
            if (r.log.find("end signal") == std::string::npos) continue;  // the run was over
            EXPECT_EQ(r.exit_code, 1) << r.log;
            in_handler = in_handler ||
                         r.log.find("exit handler\nend signal") != std::string::npos ||
                         r.log.find("raw off\nend signal") != std::string::npos;
        }
        EXPECT_TRUE(in_handler) << "no end signal met the exit handler";
    }
}
