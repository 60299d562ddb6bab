// A caller who stops taking output: whole door runs on the simulated clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "harness.h"
#include "platform/machine/machine.h"
#include "support/simulated_clock.h"

using namespace scenario;
using pc::serial::FakeEvent;

namespace {

const char kSelect[] = "Please select desired news item!";
const char kHit[] = "Hit [Enter] to continue";
const char kLost[] = "\r\n\x04 Lost carrier...\r\n";
const char kStalled[] = "COM2: the caller has taken no output for 241 seconds";

std::string exitinfo() {
    std::string rec(476, '\0');
    rec[361] = '\xff';
    return rec + "TAIL";
}

// A remote ANSI node with one item of three pages (4 KB a page, four times
// what the driver's ring for the caller holds).
Scenario long_item() {
    Scenario s;
    s.args = {"node\\"};
    s.files["gazetron.cfg"] = "1\r\nA1\r\nA long item\r\n0\r\n";
    std::string text;
    for (int line = 1; line <= 60; line++)
        text += "Line " + std::to_string(line) + " " + std::string(170, 'x') + "\r\n";
    s.files["nwsfile1.ANS"] = text;
    s.files["node/DORINFO1.DEF"] = drop_file(true, true);
    s.files["node/EXITINFO.BBS"] = exitinfo();
    s.caller.hangup_ends_line = true;
    s.caller.ring_size = 1024;
    // The simulated time at the end of the run.
    s.probe = [] {
        return std::to_string(
            std::chrono::duration<double>(pc::machine().clock->now() - pc::SimulatedClock::boot())
                .count());
    };
    return s;
}

FakeEvent stop_reading(const std::string& after_sent, double seconds) {
    FakeEvent e;
    e.kind = FakeEvent::Kind::stop_reading;
    e.after_sent = after_sent;
    e.duration = seconds;
    return e;
}

}  // namespace

// Output that stands still for 241 seconds is a lost carrier, wherever the
// door waits on it: offering bytes to a full ring in the middle of a page,
// draining at a page break, or draining in the exit handler. The time limit
// (30 minutes) never gets a say, and the flag stays set.
TEST(StalledCaller, OutputThatStandsStillIsALostCarrier) {
    struct Case {
        const char* name;
        bool never_drains;    // what the line took never leaves its queue
        const char* stop_at;  // stops reading for good once sent this ("": never)
        int items;
    };
    const Case cases[] = {
        {"mid-page", false, "Line 5 ", 1},
        {"page break", true, "", 1},
        {"closing drain", true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s = long_item();
        if (c.items == 0) s.files["gazetron.cfg"] = "0\r\nA1\r\n";
        s.caller.never_reads = c.never_drains;
        s.caller.events = {caller_types("1", kSelect)};
        if (*c.stop_at) s.caller.events.push_back(stop_reading(c.stop_at, -1));
        bool mid_page = c.items == 1 && !c.never_drains;
        Result r = run(s);
        EXPECT_EQ(r.crash, "");
        EXPECT_EQ(r.exit_code, 1);
        size_t said = r.stdout_bytes.find(kStalled);
        EXPECT_NE(said, std::string::npos) << r.stdout_bytes;
        EXPECT_NE(r.stdout_bytes.find(kLost, said), std::string::npos) << r.stdout_bytes;
        EXPECT_EQ(r.hangups, 1);
        if (mid_page) {
            EXPECT_EQ(r.caller.find(kHit), std::string::npos);  // stuck within page 1
        }
        double end = std::atof(r.probe.c_str());
        EXPECT_GE(end, 241);
        EXPECT_LT(end, 250);
        EXPECT_EQ(r.file("node/EXITINFO.BBS"), exitinfo());
    }
}

// A slow reader whose output still moves is never cut off: three stops of
// 200 seconds each (600 in all, more than the window) and the item is read
// to the end, the flag cleared.
TEST(StalledCaller, SlowReaderIsNeverCutOff) {
    Scenario s = long_item();
    s.caller.events = {caller_types("1", kSelect), stop_reading("Line 5 ", 200),
                       stop_reading("Line 30 ", 200), stop_reading("Line 50 ", 200)};
    s.keys = {keys_after(kHit, {13}, 1), keys_after(kHit, {13}, 2), keys_after(kHit, {13}, 3)};
    Result r = run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0) << r.stdout_bytes;
    EXPECT_EQ(r.stdout_bytes.find("taken no output"), std::string::npos);
    EXPECT_NE(r.caller.find("Line 60 "), std::string::npos);
    EXPECT_GE(std::atof(r.probe.c_str()), 600);
    std::string cleared = exitinfo();
    cleared[361] = '\xfe';
    EXPECT_EQ(r.file("node/EXITINFO.BBS"), cleared);
}
