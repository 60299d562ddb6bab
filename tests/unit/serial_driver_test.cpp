// FOSSIL driver semantics over real connections: a socketpair (fd:), a pty
// pair (device path), loopback TCP (listen:, connect:) and pipes (stdio).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/serial/driver.h"
#include "support/call_log.h"
#include "support/simulated_clock.h"

using pc::serial::Driver;

namespace {

constexpr uint8_t kDataReady = 0x01, kRoom = 0x20, kEmpty = 0x40, kCarrier = 0x80;

// A driver on the real backends with a table of settings, a wait that polls
// what the driver asks for, the lines it says captured, and a PC clock that
// moves only when the test passes time.
struct Harness {
    explicit Harness(std::map<int, std::string> table)
        : settings(std::move(table)),
          driver([this](int port) { return settings.count(port) ? settings[port] : "/dev/null"; },
                 pc::serial::real_backends(), [this](int ms) { wait(ms); },
                 [this](std::string_view line) { said.emplace_back(line); }, clock) {
        driver.observe_calls([this](uint8_t s) { calls.add(s); });
    }

    // One int 14h call.
    REGS call(uint8_t ah, uint16_t dx = 0, uint8_t al = 0) {
        REGS r{};
        r.h.ah = ah;
        r.h.al = al;
        r.x.dx = dx;
        driver.int14(r);
        return r;
    }

    // The PC's idle wait, reduced to what the driver needs.
    void wait(int ms) {
        ++waits;
        if (on_wait) on_wait();
        std::vector<pollfd> fds(16);
        size_t n = driver.watch(fds, 0);
        poll(fds.data(), n, ms);
        driver.pump();
    }

    std::map<int, std::string> settings;
    std::vector<std::string> said;
    pc::serial::CallLog calls;
    pc::SimulatedClock clock{{12, 0, 0, 0}};
    void pass(double seconds) {
        clock.advance(std::chrono::duration_cast<pc::Clock::duration>(
            std::chrono::duration<double>(seconds)));
    }
    int waits = 0;
    std::function<void()> on_wait;
    Driver driver;  // last: destroyed first, while the rest still exists
};

using Clock = std::chrono::steady_clock;

// Reads from `fd` while `pump` keeps the driver moving, until `want` bytes
// came or the far end ended; gives up after a few seconds.
std::string collect(int fd, size_t want, const std::function<void()>& pump) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    char buf[65536];
    while (got.size() < want && Clock::now() < deadline) {
        pump();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Sends bytes with transmit-no-wait; all must be taken.
void transmit(Harness& h, const std::string& text, uint16_t port = 0) {
    for (unsigned char c : text) ASSERT_EQ(h.call(0x0B, port, c).x.ax, 1) << "refused";
}

// Polls status until `bit` of AH is set (or a few seconds pass).
REGS status_until(Harness& h, uint8_t bit, uint16_t port = 0) {
    REGS r = h.call(0x03, port);
    for (int i = 0; i < 500 && !(r.h.ah & bit); ++i) r = h.call(0x03, port);
    return r;
}

// Polls status, idling in between, until the carrier is gone (or a few
// seconds pass); returns the last modem status.
uint8_t until_carrier_gone(Harness& h, uint16_t port = 0) {
    REGS r = h.call(0x03, port);
    for (int i = 0; i < 500 && (r.h.al & kCarrier); ++i) {
        h.wait(10);
        r = h.call(0x03, port);
    }
    return r.h.al;
}

// A loopback TCP port that nothing listens on (bound, read, released).
uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A listening loopback socket on an ephemeral port.
int listener(uint16_t& port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 4);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// A blocking client connection to 127.0.0.1:port, or -1 with errno.
int dial(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    return s;
}

// A port on one end of a socketpair (fd:N); the test holds the far end.
class SerialSocketpair : public testing::Test {
  protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        far_ = sv[1];
        driver_end_ = sv[0];
        h_ = std::make_unique<Harness>(
            std::map<int, std::string>{{0, "fd:" + std::to_string(sv[0])}});
        REGS r = h_->call(0x04);
        ASSERT_EQ(r.x.ax, 0x1954);
    }
    void TearDown() override {
        h_.reset();
        if (far_ >= 0) close(far_);
    }
    std::string from_driver(size_t n) {
        return collect(far_, n, [this] { h_->call(0x03); });
    }

    int far_ = -1;
    int driver_end_ = -1;  // owned by the driver
    std::unique_ptr<Harness> h_;
};

}  // namespace

// Initialisation answers the signature, the revision and the highest
// service, the same again after de-initialising (the connection is kept),
// and a closing byte sent after 05h still reaches the caller.
TEST_F(SerialSocketpair, InitialiseAndDeinitialiseKeepTheConnection) {
    REGS r = h_->call(0x04);
    EXPECT_EQ(r.x.ax, 0x1954);
    EXPECT_EQ(r.h.bh, 5);
    EXPECT_EQ(r.h.bl, 0x0B);
    h_->call(0x05);
    transmit(*h_, "\n");
    EXPECT_EQ(h_->call(0x04).x.ax, 0x1954);
    EXPECT_EQ(from_driver(1), "\n");
    EXPECT_EQ(h_->calls.text.substr(0, 14), "04 04 05 0B 04");
}

// Status: room and empty when idle, carrier, bit 3; data waiting once the
// far end writes; receive hands the bytes over in order.
TEST_F(SerialSocketpair, StatusBitsAndReceive) {
    REGS r = h_->call(0x03);
    EXPECT_EQ(r.h.ah & (kDataReady | kRoom | kEmpty), kRoom | kEmpty);
    EXPECT_EQ(r.h.al, 0x88);
    ASSERT_EQ(write(far_, "hi", 2), 2);
    r = status_until(*h_, kDataReady);
    EXPECT_TRUE(r.h.ah & kDataReady);
    r = h_->call(0x02);
    EXPECT_EQ(r.h.al, 'h');
    EXPECT_FALSE(r.h.ah & 0x80);
    EXPECT_EQ(h_->call(0x02).h.al, 'i');
    EXPECT_FALSE(h_->call(0x03).h.ah & kDataReady);
}

// The socket is shared with whoever started the door: its flags are never
// changed, and the driver still never waits on it, neither for bytes that
// are not there nor for room the far end does not make.
TEST_F(SerialSocketpair, SharedSocketKeepsItsFlagsAndNeverBlocks) {
    const int flags = fcntl(driver_end_, F_GETFL);
    ASSERT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_FALSE(h_->call(0x03).h.ah & kDataReady);  // a read that finds nothing
    // The far end reads nothing: the socket's buffer fills, then the ring,
    // and the driver refuses; each refusal's status request tries the
    // socket again.
    size_t taken = 0;
    for (int refused = 0; refused < 20 && taken < 64 * 1024 * 1024;) {
        if (h_->call(0x0B, 0, 'x').x.ax == 1) {
            ++taken;
        } else {
            ++refused;
            h_->call(0x03);
        }
    }
    EXPECT_LT(taken, 64u * 1024 * 1024) << "the driver never refused";
    EXPECT_EQ(fcntl(driver_end_, F_GETFL), flags);
    EXPECT_EQ(from_driver(taken).size(), taken);
}

// "Nothing left to send" waits for the kernel's queue too: bytes handed to
// the socket but not yet read by the far end keep bit 6 clear.
TEST_F(SerialSocketpair, EmptyOnlyOnceTheFarEndHasTheBytes) {
    transmit(*h_, "hello");
    REGS r = h_->call(0x03);
    r = h_->call(0x03);
    EXPECT_FALSE(r.h.ah & kEmpty) << "the bytes still sit in the socket";
    char buf[16];
    ASSERT_EQ(read(far_, buf, sizeof buf), 5);
    EXPECT_TRUE(status_until(*h_, kEmpty).h.ah & kEmpty);
}

// Closing the far end drops the carrier; what is left can never be sent, so
// the transmitter reads empty and further bytes are refused.
TEST_F(SerialSocketpair, FarEndCloseDropsCarrier) {
    transmit(*h_, "lost");
    close(far_);
    far_ = -1;
    REGS r = h_->call(0x03);
    EXPECT_FALSE(r.h.al & kCarrier);
    EXPECT_EQ(r.h.ah & (kRoom | kEmpty), kEmpty);
    EXPECT_EQ(h_->call(0x0B, 0, 'x').x.ax, 0);
    r = h_->call(0x02);
    EXPECT_TRUE(r.h.ah & 0x80) << "receive must not wait without a carrier";
}

// A caller who typed more than the ring holds while the door was not
// reading (an item's pause) and then hung up: the end waits behind bytes
// the driver will not read yet, and the carrier must drop all the same.
TEST_F(SerialSocketpair, HangUpBehindUnreadInputDropsCarrier) {
    std::string flood(6000, 'x');
    ASSERT_EQ(write(far_, flood.data(), flood.size()), (ssize_t)flood.size());
    close(far_);
    far_ = -1;
    EXPECT_FALSE(until_carrier_gone(*h_) & kCarrier);
}

// Lowering DTR hangs up: the far end reads EOF and the carrier is gone;
// raising it again cannot bring the call back.
TEST_F(SerialSocketpair, LoweringDtrHangsUp) {
    h_->call(0x06, 0, 0);
    pollfd p{far_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(read(far_, &c, 1), 0);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
    h_->call(0x06, 0, 1);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
}

// Purge drops both what the ring holds and what the kernel holds for us;
// bytes that come later are received normally.
TEST_F(SerialSocketpair, PurgeDropsRingAndKernelInput) {
    ASSERT_EQ(write(far_, "abc", 3), 3);
    ASSERT_TRUE(status_until(*h_, kDataReady).h.ah & kDataReady);
    ASSERT_EQ(write(far_, "def", 3), 3);  // not read by the driver yet
    h_->call(0x0A);
    EXPECT_FALSE(h_->call(0x03).h.ah & kDataReady);
    ASSERT_EQ(write(far_, "x", 1), 1);
    EXPECT_EQ(h_->call(0x02).h.al, 'x');
}

// With a far end that does not read, the ring fills and refuses; once the
// far end reads, every byte taken arrives, in order and intact.
TEST_F(SerialSocketpair, FullRingRefusesAndLosesNothing) {
    // A small socket buffer makes the kernel take writes in part.
    int small = 4096;
    ASSERT_EQ(setsockopt(driver_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); };
    size_t taken = 0;
    while (taken < (50u << 20) && h_->call(0x0B, 0, pattern(taken)).x.ax == 1) ++taken;
    ASSERT_LT(taken, 50u << 20) << "never refused";
    EXPECT_FALSE(h_->call(0x03).h.ah & kEmpty);
    std::string got = from_driver(taken);
    ASSERT_EQ(got.size(), taken);
    for (size_t i = 0; i < taken; ++i)
        ASSERT_EQ(static_cast<uint8_t>(got[i]), pattern(i)) << "at byte " << i;
    EXPECT_EQ(h_->call(0x0B, 0, 'z').x.ax, 1);
}

// Output that the far end does not take for 241 seconds on the PC's clock
// drops the carrier for good, whether it waits in the ring (refused offers)
// or only in the kernel's queue (the closing drain); the far end reading
// part of that queue now and then counts as moving, however long it takes.
TEST_F(SerialSocketpair, OutputThatStandsStillDropsTheCarrier) {
    // Five separate writes of 1000 bytes each, all left in the kernel.
    for (int i = 0; i < 5; ++i) {
        transmit(*h_, std::string(1000, static_cast<char>('a' + i)));
        h_->call(0x03);
    }
    char buf[1000];
    for (int i = 0; i < 4; ++i) {
        h_->pass(200);
        ASSERT_EQ(read(far_, buf, sizeof buf), 1000);
        EXPECT_TRUE(h_->call(0x03).h.al & kCarrier)
            << "after " << h_->clock.seconds_since_boot() << " s";
    }
    h_->pass(240);
    EXPECT_TRUE(h_->call(0x03).h.al & kCarrier);
    EXPECT_TRUE(h_->said.empty());
    h_->pass(1);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
    ASSERT_EQ(h_->said.size(), 1u);
    EXPECT_EQ(h_->said[0], "COM1: the caller has taken no output for 241 seconds");
    ASSERT_EQ(read(far_, buf, sizeof buf), 1000);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier) << "the carrier came back";
    // The door hangs up as for any lost carrier: the far end reads the end.
    h_->call(0x06, 0, 0);
    EXPECT_EQ(read(far_, buf, sizeof buf), 0);

    // A ring that stays full: refused offers, and the same end.
    TearDown();
    SetUp();
    int small = 4096;
    ASSERT_EQ(setsockopt(driver_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    size_t taken = 0;
    while (taken < (50u << 20) && h_->call(0x0B, 0, 'x').x.ax == 1) ++taken;
    ASSERT_LT(taken, 50u << 20) << "never refused";
    h_->pass(240.5);
    EXPECT_TRUE(h_->call(0x03).h.al & kCarrier);
    h_->pass(0.5);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
}

// Transmit-no-wait only queues; the waits inside receive-with-wait move the
// output, so a far end that answers what it is sent wakes the receive.
TEST_F(SerialSocketpair, WaitsMoveOutputDuringReceive) {
    transmit(*h_, "ping");
    char c;
    EXPECT_EQ(recv(far_, &c, 1, MSG_DONTWAIT), -1) << "0Bh wrote at once";
    std::string seen;
    h_->on_wait = [&] {
        char buf[16];
        ssize_t n = recv(far_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
        if (seen == "ping") {
            seen += "!";
            ASSERT_EQ(write(far_, "p", 1), 1);
        }
    };
    REGS r = h_->call(0x02);
    EXPECT_EQ(r.h.al, 'p');
    EXPECT_EQ(seen, "ping!");
}

// Services the driver does not serve, and ports past COM255, leave every
// register as it was.
TEST_F(SerialSocketpair, UnservedCallsLeaveRegistersAlone) {
    struct Case {
        uint8_t ah;
        uint16_t dx;
    };
    for (Case c :
         {Case{0x00, 0}, Case{0x01, 0}, Case{0x07, 0}, Case{0x08, 0}, Case{0x09, 0}, Case{0x0C, 0},
          Case{0x1B, 0}, Case{0xFF, 0}, Case{0x03, 255}, Case{0x0B, 300}, Case{0x02, 0xFFFF}}) {
        REGS r;
        r.x = {0x1234, 0x5678, 0x9ABC, 0x0000, 1, 2, 3, 4};
        r.h.ah = c.ah;
        r.x.dx = c.dx;
        REGS before = r;
        h_->driver.int14(r);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "service " << int(c.ah);
    }
}

// A port that speaks telnet opens with its offers, answers the caller's
// negotiation, strips it from the data and doubles 0xFF on the way out.
TEST(SerialTelnet, FilterOnTheLine) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Harness h({{0, "fd:" + std::to_string(sv[0]) + ",telnet"}});
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    auto pump = [&] { h.call(0x03); };
    EXPECT_EQ(collect(sv[1], 9, pump), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03");
    ASSERT_EQ(write(sv[1],
                    "\xff\xfd\x18"
                    "a\r\n",
                    6),
              6);
    EXPECT_EQ(h.call(0x02).h.al, 'a');
    EXPECT_EQ(h.call(0x02).h.al, '\r');
    EXPECT_FALSE(h.call(0x03).h.ah & kDataReady);
    EXPECT_EQ(collect(sv[1], 3, pump), "\xff\xfc\x18");
    transmit(h,
             "\xff"
             "x");
    EXPECT_EQ(collect(sv[1], 3, pump),
              "\xff\xff"
              "x");
    close(sv[1]);
}

// A caller who types faster than the door reads: a filtered port reads no
// more than its ring has room for, so the ring fills, and every byte comes
// to the door in order once it reads, telnet's commands and escapes taken
// out (and, on a ,utf8 port, the UTF-8 made CP437) across every read.
TEST(SerialTelnet, ATypedFloodFillsTheRingAndLosesNothing) {
    for (const char* options : {",telnet", ",telnet,utf8"}) {
        SCOPED_TRACE(options);
        const bool utf8 = std::strstr(options, "utf8") != nullptr;
        std::string wire, want;
        for (size_t i = 0; want.size() < 3 * 4096 + 100; ++i) {
            if (i % 97 == 0) wire += "\xff\xf1";  // a telnet NOP
            uint8_t byte = static_cast<uint8_t>(0x20 + (i * 7) % 0xE0);
            if (utf8 && byte >= 0x80) {
                wire += "\xc3\xa9";  // é
                want += '\x82';
            } else {
                wire += static_cast<char>(byte);
                if (byte == 0xFF) wire += '\xff';
                want += static_cast<char>(byte);
            }
        }
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Harness h({{0, "fd:" + std::to_string(sv[0]) + options}});
        ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
        // The port's offers taken, so that no output is pending.
        EXPECT_EQ(collect(sv[1], 9, [&] { h.call(0x03); }).size(), 9u);
        ASSERT_EQ(write(sv[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
        // A status request between bytes reads what the ring has room for.
        std::string got;
        for (int idle = 0; got.size() < want.size() && idle < 100;) {
            if (h.call(0x03).h.ah & kDataReady) {
                got += static_cast<char>(h.call(0x02).h.al);
                idle = 0;
            } else {
                h.wait(5);
                ++idle;
            }
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(want[i])) << "byte " << i;
        close(sv[1]);
    }
}

namespace {

// A ,utf8 port with and without telnet, in both orders of the options.
struct Utf8Line {
    std::string options;
    std::string offers;  // telnet's opening, before any data
    std::string typed;   // what the caller's terminal sends
};

class SerialUtf8 : public testing::TestWithParam<Utf8Line> {};

}  // namespace

// The caller sees the door's CP437 as UTF-8 glyphs, escape sequences
// intact; what the caller types reaches the door as CP437, with telnet's
// commands removed before the UTF-8 is read. Byte 255 becomes U+00A0 and
// is not doubled, since the translation runs before telnet's escaping.
TEST_P(SerialUtf8, TranslatesBothWays) {
    const Utf8Line& c = GetParam();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Harness h({{0, "fd:" + std::to_string(sv[0]) + c.options}});
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    auto pump = [&] { h.call(0x03); };
    transmit(h, "\xC9\xCD\xBB\x1b[1;33m\x0E\xFF\r\n");
    std::string want = c.offers + "╔═╗\x1b[1;33m♫\u00A0\r\n";
    EXPECT_EQ(collect(sv[1], want.size(), pump), want);
    ASSERT_EQ(write(sv[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
    for (int byte : {0x82, 0xC9, int('A')}) EXPECT_EQ(h.call(0x02).h.al, byte);
    EXPECT_FALSE(h.call(0x03).h.ah & kDataReady);
    close(sv[1]);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialUtf8,
                         testing::Values(
                             // é, a lone 0xFF (not UTF-8: dropped), ╔ split by nothing, A.
                             Utf8Line{",utf8", "",
                                      "\xC3\xA9\xFF\xE2\x95\x94"
                                      "A"},
                             // é with a telnet NOP inside it, IAC IAC (0xFF: dropped), ╔, A.
                             Utf8Line{",telnet,utf8", "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03",
                                      "\xC3\xff\xf1\xA9\xff\xff\xE2\x95\x94"
                                      "A"},
                             Utf8Line{",utf8,telnet", "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03",
                                      "\xC3\xA9\xE2\x95\xff\xf1\x94"
                                      "A"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A transmit-no-wait offer is one byte of the door, though it is three on
// the wire: with a far end that does not read, the ring fills and refuses
// after as many door bytes as it holds; nothing is empty until the last
// wire byte is read, and every glyph arrives, in order.
TEST(SerialUtf8Ring, OfferIsOneDoorByteAndNothingIsLost) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    Harness h({{0, "fd:" + std::to_string(sv[0]) + ",utf8"}});
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    auto pattern = [](size_t i) { return static_cast<uint8_t>(0xB0 + (i * 7 + i / 41) % 48); };
    size_t taken = 0;
    while (taken < (8u << 20) && h.call(0x0B, 0, pattern(taken)).x.ax == 1) ++taken;
    ASSERT_LT(taken, 8u << 20) << "never refused";
    EXPECT_GE(taken, 16384u) << "the ring held fewer door bytes than its size";
    std::string want;
    for (size_t i = 0; i < taken; ++i) want += pc::charset::cp437_utf8(pattern(i));
    ASSERT_EQ(want.size(), 3 * taken);
    EXPECT_FALSE(h.call(0x03).h.ah & kEmpty);
    // All but the last byte, read exactly, while status requests pump.
    std::string got;
    char buf[4096];
    // The socket pair passes what the driver writes at once, so rounds in a
    // row that bring nothing mean the driver stopped sending.
    for (int idle = 0; got.size() < want.size() - 1;) {
        ASSERT_LT(idle, 100) << "only " << got.size() << " bytes arrived";
        h.call(0x03);
        ssize_t n =
            recv(sv[1], buf, std::min(sizeof buf, want.size() - 1 - got.size()), MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        idle = n > 0 ? 0 : idle + 1;
    }
    EXPECT_FALSE(h.call(0x03).h.ah & kEmpty) << "empty with a byte still to read";
    got += collect(sv[1], 1, [&] { h.call(0x03); });
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the glyphs arrived changed or out of order";
    EXPECT_TRUE(status_until(h, kEmpty).h.ah & kEmpty);
    close(sv[1]);
}

namespace {

// A setting that cannot be used, and the one line the sysop must see.
struct FailCase {
    std::string setting;  // "{port}" is replaced by a loopback port
    std::string line;     // the line said, with the same replacement
    bool hold_port;       // keep a listener on the port (else nothing listens)
};

std::string fill(std::string text, uint16_t port) {
    size_t at = text.find("{port}");
    while (at != std::string::npos) {
        text.replace(at, 6, std::to_string(port));
        at = text.find("{port}");
    }
    return text;
}

class SerialFailure : public testing::TestWithParam<FailCase> {};

}  // namespace

// Initialisation gives no signature and says why in one line; afterwards
// the port reports an empty transmitter and a carrier and swallows bytes,
// so the door's exit handler can finish.
TEST_P(SerialFailure, SaysWhyAndBecomesASink) {
    const FailCase& c = GetParam();
    uint16_t port = 0;
    int held = -1;
    if (c.hold_port)
        held = listener(port);
    else
        port = free_port();
    Harness h({{1, fill(c.setting, port)}});
    EXPECT_NE(h.call(0x04, 1).x.ax, 0x1954);
    ASSERT_EQ(h.said.size(), 1u);
    EXPECT_EQ(h.said[0], fill(c.line, port));
    REGS r = h.call(0x03, 1);
    EXPECT_EQ(r.h.ah & (kRoom | kEmpty), kRoom | kEmpty);
    EXPECT_TRUE(r.h.al & kCarrier);
    EXPECT_EQ(h.call(0x0B, 1, 'x').x.ax, 1);
    EXPECT_TRUE(h.call(0x02, 1).h.ah & 0x80);
    h.call(0x0A, 1);
    h.call(0x06, 1, 0);
    h.call(0x05, 1);
    EXPECT_EQ(h.call(0x03, 1).h.ah & kEmpty, kEmpty);
    if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialFailure,
    testing::Values(
        FailCase{"fd:987", "cannot use descriptor 987: Bad file descriptor (COM2, fd:987)", false},
        FailCase{"/nonexistent/ttyS9",
                 "cannot open /nonexistent/ttyS9: No such file or directory (COM2, "
                 "/nonexistent/ttyS9)",
                 false},
        FailCase{"/dev/null",
                 "cannot use /dev/null: not a serial line or terminal device (COM2, /dev/null)",
                 false},
        FailCase{"connect:127.0.0.1:{port}",
                 "cannot connect to 127.0.0.1:{port}: Connection refused (COM2, "
                 "connect:127.0.0.1:{port})",
                 false},
        FailCase{"listen:127.0.0.1:{port}",
                 "cannot listen on 127.0.0.1:{port}: Address already in use (COM2, "
                 "listen:127.0.0.1:{port})",
                 true},
        FailCase{"fd:x",
                 "bad port setting \"fd:x\" for COM2: fd: must be followed by a descriptor "
                 "number, not \"x\"",
                 false}));

// listen: tells the sysop it waits, keeps the PC's wait running meanwhile,
// answers one call and then stops listening.
TEST(SerialTcp, ListenAnswersOneCall) {
    uint16_t port = free_port();
    Harness h({{0, "listen:127.0.0.1:" + std::to_string(port)}});
    int client = -1;
    h.on_wait = [&] {
        if (client < 0) client = dial(port);
    };
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    ASSERT_GE(client, 0);
    ASSERT_EQ(h.said.size(), 2u);
    EXPECT_EQ(h.said[0], "COM1: waiting for a call on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(h.said[1].rfind("COM1: call from 127.0.0.1:", 0), 0u) << h.said[1];
    ASSERT_EQ(write(client, "k", 1), 1);
    EXPECT_EQ(h.call(0x02).h.al, 'k');
    transmit(h, "z");
    EXPECT_EQ(collect(client, 1, [&] { h.call(0x03); }), "z");
    EXPECT_EQ(dial(port), -1) << "still listening after the call";
    EXPECT_EQ(errno, ECONNREFUSED);
    close(client);
    EXPECT_FALSE(until_carrier_gone(h) & kCarrier);
}

// The same over TCP, the way a telnet caller leaves.
TEST(SerialTcp, HangUpBehindUnreadInputDropsCarrier) {
    uint16_t port = free_port();
    Harness h({{0, "listen:127.0.0.1:" + std::to_string(port)}});
    int client = -1;
    h.on_wait = [&] {
        if (client < 0) client = dial(port);
    };
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    ASSERT_GE(client, 0);
    std::string flood(6000, 'x');
    ASSERT_EQ(write(client, flood.data(), flood.size()), (ssize_t)flood.size());
    close(client);
    EXPECT_FALSE(until_carrier_gone(h) & kCarrier);
}

// An end of the program requested while listen: waits for a call (the
// PC's wait hangs everything up) makes the initialisation give up.
TEST(SerialTcp, ListenGivesUpWhenTheProgramEnds) {
    uint16_t port = free_port();
    std::string setting = "listen:127.0.0.1:" + std::to_string(port);
    Harness h({{0, setting}});
    h.on_wait = [&] {
        if (h.waits == 3) h.driver.hang_up_all();
    };
    EXPECT_NE(h.call(0x04).x.ax, 0x1954);
    ASSERT_EQ(h.said.size(), 2u);
    EXPECT_EQ(h.said[1], "no call taken on 127.0.0.1:" + std::to_string(port) +
                             ": the program is ending (COM1, " + setting + ")");
    EXPECT_EQ(dial(port), -1) << "the listener was left open";
}

// The same while connect: dials a server that does not answer (its queue
// of calls is full, so the dial stays in progress): the sysop is told the
// program is ending, not that the dial timed out.
TEST(SerialTcp, ConnectGivesUpWhenTheProgramEnds) {
    uint16_t port = 0;
    int server = listener(port);
    listen(server, 0);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {  // fill the queue of the server, which never accepts
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        queued.push_back(c);
    }
    std::string setting = "connect:127.0.0.1:" + std::to_string(port);
    Harness h({{0, setting}});
    h.on_wait = [&] {
        if (h.waits == 3) h.driver.hang_up_all();
    };
    EXPECT_NE(h.call(0x04).x.ax, 0x1954);
    ASSERT_EQ(h.said.size(), 1u);
    EXPECT_EQ(h.said[0], "cannot connect to 127.0.0.1:" + std::to_string(port) +
                             ": the program is ending (COM1, " + setting + ")");
    for (int c : queued) close(c);
    close(server);
}

// A caller that floods negotiations and never reads the answers is not read
// any further once the answers back up: what it can push in stays bounded
// (the driver does not queue replies without end), whether the door polls
// the status or purges its input (a purge reads the connection too).
TEST(SerialTelnet, NegotiationFloodIsHeldBack) {
    for (uint8_t service : {0x03, 0x0A}) {
        SCOPED_TRACE("service " + std::to_string(service));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        Harness h({{0, "fd:" + std::to_string(sv[0]) + ",telnet"}});
        ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
        std::string flood;
        for (int i = 0; i < 4096; i++) flood += "\xff\xfd\x63";  // IAC DO 99, refused every time
        size_t pushed = 0;
        int blocked = 0;
        while (pushed < (64u << 20) && blocked < 50) {
            ssize_t n = write(sv[1], flood.data(), flood.size());
            if (n > 0) {
                pushed += static_cast<size_t>(n);
                blocked = 0;
            } else {
                blocked++;
            }
            h.call(service);
        }
        EXPECT_EQ(blocked, 50) << "the driver kept reading a caller that never reads";
        EXPECT_LT(pushed, 64u << 20);
        close(sv[1]);
    }
}

// connect: dials a local server; data flows both ways; the server hanging
// up drops the carrier.
TEST(SerialTcp, ConnectDialsALocalServer) {
    uint16_t port = 0;
    int server = listener(port);
    Harness h({{0, "connect:127.0.0.1:" + std::to_string(port)}});
    ASSERT_EQ(h.call(0x04).x.ax, 0x1954);
    int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    transmit(h, "hello");
    EXPECT_EQ(collect(conn, 5, [&] { h.call(0x03); }), "hello");
    ASSERT_EQ(write(conn, "y", 1), 1);
    EXPECT_EQ(h.call(0x02).h.al, 'y');
    EXPECT_TRUE(status_until(h, kEmpty).h.ah & kEmpty);
    close(conn);
    close(server);
    EXPECT_FALSE(until_carrier_gone(h) & kCarrier);
}

namespace {

// A port on a pty: the driver opens the slave by its path, the test holds
// the master (the far end, as socat or a BBS would).
class SerialPty : public testing::Test {
  protected:
    void SetUp() override {
        int slave = -1;
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        path_ = name;
        close(slave);
        h_ = std::make_unique<Harness>(std::map<int, std::string>{{0, path_}});
    }
    void TearDown() override {
        h_.reset();
        if (master_ >= 0) close(master_);
    }
    int master_ = -1;
    std::string path_;
    std::unique_ptr<Harness> h_;
};

}  // namespace

// Raw mode: CR arrives as CR, LF leaves as LF, nothing is echoed.
TEST_F(SerialPty, RawBytesBothWays) {
    ASSERT_EQ(h_->call(0x04).x.ax, 0x1954);
    ASSERT_EQ(write(master_, "a\rb", 3), 3);
    EXPECT_EQ(h_->call(0x02).h.al, 'a');
    EXPECT_EQ(h_->call(0x02).h.al, '\r');
    EXPECT_EQ(h_->call(0x02).h.al, 'b');
    transmit(*h_, "x\n");
    EXPECT_EQ(collect(master_, 2, [&] { h_->call(0x03); }), "x\n");
    EXPECT_TRUE(status_until(*h_, kEmpty).h.ah & kEmpty);
    pollfd p{master_, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "something was echoed";
}

// Without modem lines the carrier is the far end being open.
TEST_F(SerialPty, CarrierFollowsTheFarEnd) {
    ASSERT_EQ(h_->call(0x04).x.ax, 0x1954);
    EXPECT_TRUE(h_->call(0x03).h.al & kCarrier);
    close(master_);
    master_ = -1;
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
}

// Lowering DTR on a pty closes our end, so the far end sees the hang-up.
TEST_F(SerialPty, LoweringDtrClosesThePty) {
    ASSERT_EQ(h_->call(0x04).x.ax, 0x1954);
    h_->call(0x06, 0, 0);
    pollfd p{master_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_FALSE(h_->call(0x03).h.al & kCarrier);
}

// The terminal settings found at open are back after the program's end.
TEST_F(SerialPty, SettingsRestoredAtClose) {
    int watcher = open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    termios before{}, during{}, after{};
    tcgetattr(watcher, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_EQ(h_->call(0x04).x.ax, 0x1954);
    tcgetattr(watcher, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    h_->driver.close_all(100);
    tcgetattr(watcher, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    close(watcher);
}

// stdio: reads descriptor 0, writes descriptor 1 (pipes here), the carrier
// ends with standard input, and both descriptors get their flags back.
TEST(SerialStdio, PipesBothWays) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        int code = 0;
        {
            Harness h({{0, "stdio"}});
            if (h.call(0x04).x.ax != 0x1954) _exit(10);
            if (!(fcntl(0, F_GETFL) & O_NONBLOCK)) _exit(11);
            REGS r = h.call(0x02);
            if (h.call(0x0B, 0, static_cast<uint8_t>(r.h.al + 1)).x.ax != 1) _exit(12);
            if (!(status_until(h, kEmpty).h.ah & kEmpty)) _exit(13);
            if (until_carrier_gone(h) & kCarrier) code = 14;
            h.driver.close_all(100);
            if ((fcntl(0, F_GETFL) & O_NONBLOCK) || (fcntl(1, F_GETFL) & O_NONBLOCK)) code = 15;
        }
        _exit(code);
    }
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], "A", 1), 1);
    char c = 0;
    EXPECT_EQ(read(out[0], &c, 1), 1);
    EXPECT_EQ(c, 'B');
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
}
