// The scripted caller of the scenario tests, behind the real driver, on a
// simulated clock that only the driver's waits advance.
#include "support/serial_fake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/backend.h"
#include "platform/serial/driver.h"
#include "support/call_log.h"

using namespace pc::serial;

namespace {

constexpr uint8_t kDataReady = 0x01, kEmpty = 0x40, kCarrier = 0x80;

// The driver on one fake port (COM1) with a simulated clock.
struct FakeLine {
    explicit FakeLine(FakeScript s)
        : script(std::move(s)),
          driver([](int) { return std::string("fake"); },
                 [this](int, std::string_view, std::string&) {
                     return make_fake(script, capture, [this] { return now; });
                 },
                 [this](int ms) {
                     now += ms / 1000.0;
                     driver.pump();
                 },
                 [this](std::string_view line) { said.emplace_back(line); }) {
        driver.observe_calls([this](uint8_t s) { calls.add(s); });
    }

    REGS call(uint8_t ah, uint8_t al = 0) {
        REGS r{};
        r.h.ah = ah;
        r.h.al = al;
        driver.int14(r);
        return r;
    }
    // Offers each byte once; returns how many were taken.
    size_t offer(const std::string& text) {
        size_t taken = 0;
        for (unsigned char c : text) taken += call(0x0B, c).x.ax == 1;
        return taken;
    }

    FakeScript script;
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    double now = 0;
    std::vector<std::string> said;
    pc::serial::CallLog calls;
    Driver driver;
};

FakeEvent send(std::string bytes, std::string after = "", double at = -1) {
    FakeEvent e;
    e.kind = FakeEvent::Kind::send;
    e.bytes = std::move(bytes);
    e.after_sent = std::move(after);
    e.at = at;
    return e;
}

}  // namespace

// Cues on sent text and on simulated time, fired in script order: a later
// event waits for the earlier one even when its own cue already holds.
TEST(FakeBackend, CuesFireInOrder) {
    FakeScript s;
    s.events = {send("1", "Menu"), send("2", "", 5.0), send("3")};
    FakeLine line(s);
    ASSERT_EQ(line.call(0x04).x.ax, 0x1954);
    EXPECT_FALSE(line.call(0x03).h.ah & kDataReady) << "fired before its text was sent";
    line.offer("Main Menu: ");
    line.call(0x03);
    EXPECT_EQ(line.capture->sent, "Main Menu: ");
    ASSERT_TRUE(line.call(0x03).h.ah & kDataReady);
    EXPECT_EQ(line.call(0x02).h.al, '1');
    EXPECT_FALSE(line.call(0x03).h.ah & kDataReady) << "fired before its time";
    REGS r = line.call(0x02);  // waits, advancing the simulated clock
    EXPECT_EQ(r.h.al, '2');
    EXPECT_GE(line.now, 5.0);
    EXPECT_EQ(line.call(0x02).h.al, '3');
}

// A carrier drop for a while: status shows it, bytes wait in the ring
// instead of reaching the caller, and all arrive once it is back.
TEST(FakeBackend, CarrierDropsForAWhile) {
    FakeScript s;
    FakeEvent off;
    off.kind = FakeEvent::Kind::carrier_off;
    off.at = 1.0;
    off.duration = 2.0;
    s.events = {off};
    FakeLine line(s);
    line.call(0x04);
    EXPECT_TRUE(line.call(0x03).h.al & kCarrier);
    line.now = 1.5;
    EXPECT_EQ(line.offer("abc"), 3u);
    REGS r = line.call(0x03);
    EXPECT_FALSE(r.h.al & kCarrier);
    EXPECT_FALSE(r.h.ah & kEmpty);
    EXPECT_EQ(line.capture->sent, "");
    line.now = 3.5;
    r = line.call(0x03);
    EXPECT_TRUE(r.h.al & kCarrier);
    EXPECT_TRUE(r.h.ah & kEmpty);
    EXPECT_EQ(line.capture->sent, "abc");
}

// A carrier lost for good after a text; a small ring then refuses, which is
// how the door's sender gets to its carrier check.
TEST(FakeBackend, CarrierLostForGoodWithASmallRing) {
    FakeScript s;
    FakeEvent off;
    off.kind = FakeEvent::Kind::carrier_off;
    off.after_sent = "bye";
    s.events = {off};
    s.ring_size = 4;
    FakeLine line(s);
    line.call(0x04);
    line.offer("bye");  // reaches the high-water mark: written at once
    EXPECT_EQ(line.capture->sent, "bye");
    EXPECT_EQ(line.offer("12345"), 4u);
    line.now = 1000;
    EXPECT_FALSE(line.call(0x03).h.al & kCarrier);
    EXPECT_EQ(line.capture->sent, "bye");
}

// Scripted refusals take exactly the next N offers.
TEST(FakeBackend, RefusesTheNextOffers) {
    FakeScript s;
    FakeEvent refuse;
    refuse.kind = FakeEvent::Kind::refuse;
    refuse.after_sent = "go";
    refuse.count = 3;
    s.events = {refuse};
    FakeLine line(s);
    line.call(0x04);
    line.offer("go");
    line.call(0x03);
    std::vector<int> answers;
    for (char c : std::string("abcde")) answers.push_back(line.call(0x0B, c).x.ax);
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 1, 1}));
    line.call(0x03);
    EXPECT_EQ(line.capture->sent, "gode");
}

// A wrong signature is answered as it is; a port that cannot open says so
// and becomes the sink every failed port is.
TEST(FakeBackend, WrongSignatureAndOpenFailure) {
    FakeScript wrong;
    wrong.signature = 0x1234;
    FakeLine a(wrong);
    EXPECT_EQ(a.call(0x04).x.ax, 0x1234);

    FakeScript fails;
    fails.open_fails = true;
    FakeLine b(fails);
    EXPECT_NE(b.call(0x04).x.ax, 0x1954);
    ASSERT_EQ(b.said.size(), 1u);
    EXPECT_EQ(b.said[0].rfind("cannot open the simulated line: ", 0), 0u) << b.said[0];
    REGS r = b.call(0x03);
    EXPECT_TRUE(r.h.ah & kEmpty);
    EXPECT_TRUE(r.h.al & kCarrier);
    EXPECT_EQ(b.call(0x0B, 'x').x.ax, 1);
}

// Lowering DTR is counted and hangs the caller up.
TEST(FakeBackend, DtrDropIsCapturedAndHangsUp) {
    FakeLine line(FakeScript{});
    line.call(0x04);
    line.call(0x06, 0);
    EXPECT_EQ(line.capture->hangups, 1);
    EXPECT_FALSE(line.call(0x03).h.al & kCarrier);
    EXPECT_EQ(line.calls.text, "04 06 03");
}
