// The console socket: its frames, its file, who may use it, and the door's
// side of an attached sysop over a real Unix socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/attach/attach_protocol.h"
#include "platform/attach/attach_server.h"
#include "platform/attach/attach_socket.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "support/simulated_clock.h"

namespace pc::attach {
namespace {

using attach::FrameReader;

TEST(AttachProtocolTest, FramesSurviveAnyChunking) {
    std::string wire;
    attach::append_frame(wire, attach::kHello, attach::hello_payload(30, 100, "xterm-256color"));
    attach::append_frame(wire, attach::kKeys, std::string("\x1b[A\0x", 5));
    attach::append_frame(wire, attach::kAccept, {});
    for (size_t piece : {size_t{1}, size_t{3}, wire.size()}) {
        SCOPED_TRACE(piece);
        FrameReader in(4096);
        std::vector<std::pair<attach::Type, std::string>> got;
        for (size_t i = 0; i < wire.size(); i += piece) {
            in.feed(wire.data() + i, std::min(piece, wire.size() - i));
            attach::Type t;
            std::string p;
            while (in.next(t, p) == FrameReader::Result::frame) got.emplace_back(t, p);
        }
        ASSERT_EQ(got.size(), 3u);
        int rows = 0, cols = 0;
        std::string term;
        EXPECT_EQ(got[0].first, attach::kHello);
        ASSERT_TRUE(attach::parse_hello(got[0].second, rows, cols, term));
        EXPECT_EQ(rows, 30);
        EXPECT_EQ(cols, 100);
        EXPECT_EQ(term, "xterm-256color");
        EXPECT_EQ(got[1].second, std::string("\x1b[A\0x", 5));
        EXPECT_EQ(got[2].first, attach::kAccept);
        EXPECT_EQ(in.pending(), 0u);
    }
}

TEST(AttachProtocolTest, OversizedFrameIsAnErrorForGood) {
    std::string wire;
    attach::append_frame(wire, attach::kKeys, std::string(101, 'x'));
    FrameReader in(100);
    in.feed(wire.data(), wire.size());
    attach::Type t;
    std::string p;
    EXPECT_EQ(in.next(t, p), FrameReader::Result::error);
    std::string good;
    attach::append_frame(good, attach::kKeys, "a");
    in.feed(good.data(), good.size());
    EXPECT_EQ(in.next(t, p), FrameReader::Result::error);
}

// The terminal type goes to terminfo, so only names terminfo could have.
TEST(AttachProtocolTest, HelloTakesOnlyPlainSizesAndTerminalNames) {
    struct Case {
        std::string payload;
        bool ok;
    };
    const std::string size = attach::size_payload(25, 80);
    const Case cases[] = {
        {size + "xterm-256color", true},
        {size + "rxvt-unicode+x.y_z", true},
        {size + std::string(64, 'a'), true},
        {size + std::string(65, 'a'), false},
        {size, false},
        {size + "../../tmp/evil", false},
        {size + "-x", false},
        {size + ".hidden", false},
        {size + "xterm;rm", false},
        {size + "xterm\n", false},
        {attach::size_payload(0, 80) + "xterm", false},
        {attach::size_payload(25, 0) + "xterm", false},
        {std::string("\x00\x19", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.size() > 4 ? c.payload.substr(4) : "(short)");
        int rows = 0, cols = 0;
        std::string term;
        EXPECT_EQ(attach::parse_hello(c.payload, rows, cols, term), c.ok);
    }
}

TEST(AttachSocketTest, OnlyTheDoorsOwnUserOrRoot) {
    EXPECT_TRUE(attach::peer_allowed(1000, 1000));
    EXPECT_TRUE(attach::peer_allowed(0, 1000));
    EXPECT_FALSE(attach::peer_allowed(1001, 1000));
    EXPECT_FALSE(attach::peer_allowed(65534, 1000));
    EXPECT_FALSE(attach::peer_allowed(1000, 0));  // a door of root's takes only root
    // The client's side: whom the sysop's keys may go to.
    EXPECT_TRUE(attach::door_trusted(1000, 1000));
    EXPECT_TRUE(attach::door_trusted(0, 1000));
    EXPECT_TRUE(attach::door_trusted(1000, 0));
    EXPECT_FALSE(attach::door_trusted(1001, 1000));
    EXPECT_FALSE(attach::door_trusted(65534, 1000));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    uid_t uid = 12345;
    EXPECT_TRUE(attach::peer_uid(pair[0], uid));
    EXPECT_EQ(uid, geteuid());
    close(pair[0]);
    close(pair[1]);
}

class AttachSocketFiles : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/attach_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/console";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A socket bound at `path`, listening or not; the descriptor.
    static int bound(const std::string& path, bool listening) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listening) {
            EXPECT_EQ(listen(s, 1), 0);
        }
        return s;
    }
    static ino_t inode(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string dir_, path_;
};

TEST_F(AttachSocketFiles, MadePrivateWhateverTheUmaskAndRemovedAtTheEnd) {
    mode_t old = umask(0);
    attach::ConsoleSocket s;
    std::string why;
    ASSERT_TRUE(s.open(path_, why)) << why;
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    s.close();
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(AttachSocketFiles, StaleSocketIsReplacedLiveOneAndOtherFilesAreLeftAlone) {
    std::string why;
    close(bound(path_, false));  // a dead run's socket: nobody listens
    {
        attach::ConsoleSocket s;
        EXPECT_TRUE(s.open(path_, why)) << why;
    }
    EXPECT_NE(access(path_.c_str(), F_OK), 0);

    int live = bound(path_, true);
    attach::ConsoleSocket second;
    EXPECT_FALSE(second.open(path_, why));
    EXPECT_NE(why.find("Another door is listening"), std::string::npos) << why;
    close(live);
    unlink(path_.c_str());

    std::ofstream(path_) << "the sysop's notes";
    EXPECT_FALSE(second.open(path_, why));
    EXPECT_NE(why.find("is no socket"), std::string::npos) << why;
    std::ifstream in(path_);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the sysop's notes");
    unlink(path_.c_str());

    EXPECT_FALSE(second.open(dir_ + "/missing/console", why));
    EXPECT_FALSE(second.open(std::string(200, 'x'), why));
    EXPECT_NE(why.find("1 to 107 bytes"), std::string::npos) << why;
}

// A socket that some later run put at the path is not this run's to remove.
TEST_F(AttachSocketFiles, EndLeavesASocketThatIsNotItsOwn) {
    attach::ConsoleSocket s;
    std::string why;
    ASSERT_TRUE(s.open(path_, why)) << why;
    unlink(path_.c_str());
    int other = bound(path_, true);
    const ino_t theirs = inode(path_);
    attach::remove_console_socket_now();
    s.close();
    EXPECT_EQ(inode(path_), theirs);
    close(other);
}

// The door's side, with a console showing a transcript to /dev/null and a
// client played by the test over the real socket.
class AttachServerTest : public AttachSocketFiles {
  protected:
    void SetUp() override {
        AttachSocketFiles::SetUp();
        null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        console_ =
            std::make_unique<console::Console>(console::DisplayKind::transcript, null_, clock_);
        server_ = std::make_unique<attach::AttachServer>(*console_, no_keys_, clock_,
                                                         console::KeyDecoder::kEscapeMs, kHelloMs);
        std::string why;
        ASSERT_TRUE(server_->listen(path_, why)) << why;
        console_->set_mirror(server_.get());
    }
    void TearDown() override {
        server_.reset();
        console_.reset();
        close(null_);
        AttachSocketFiles::TearDown();
    }

    int connect_client() {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    }
    static void send_frame(int fd, attach::Type t, const std::string& payload) {
        std::string f;
        attach::append_frame(f, t, payload);
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    void hello(int fd) { send_frame(fd, attach::kHello, attach::hello_payload(25, 80, "xterm")); }
    // A client that has said hello and been let in.
    int attached_client(FrameReader& in) {
        int c = connect_client();
        hello(c);
        until(c, in, attach::kAccept);
        return c;
    }

    // Pumps the server until the client has a frame of `type` whose
    // payloads so far contain `text`; returns the display bytes read.
    std::string until(int fd, FrameReader& in, attach::Type type, const std::string& text = "") {
        std::string display;
        for (int i = 0; i < 300; ++i) {
            server_->pump(keys_);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[65536];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return display;
                in.feed(buf, static_cast<size_t>(n));
            }
            attach::Type t;
            std::string payload;
            while (in.next(t, payload) == FrameReader::Result::frame) {
                if (t == attach::kDisplay) display += payload;
                last_notice_ = t == attach::kNotice ? payload : last_notice_;
                if (t == type && (text.empty() || display.find(text) != std::string::npos ||
                                  payload.find(text) != std::string::npos))
                    return display;
            }
        }
        ADD_FAILURE() << "no frame " << char(type) << " with \"" << text << "\"";
        return display;
    }
    // Pumps the server until `done` says so, waiting for its sockets in
    // between; false when that never came.
    template <typename Done>
    bool pump_until(Done done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::array<pollfd, 8> fds{};
            size_t n = server_->watch(fds, 0);
            poll(fds.data(), n, 20);
        }
        return done();
    }
    void show(const std::string& text) {
        console_->write_stdout({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        console_->flush();
    }

    static constexpr int kHelloMs = 200;
    SimulatedClock clock_{{12, 0, 0, 0}};
    int null_ = -1;
    console::NoKeyboard no_keys_;
    std::unique_ptr<console::Console> console_;
    std::unique_ptr<attach::AttachServer> server_;
    KeyQueue keys_;
    std::string last_notice_;
};

TEST_F(AttachServerTest, PictureOutKeysInOneSysopAtATime) {
    show("before the attach");
    FrameReader in(16 << 20);
    int c = attached_client(in);
    until(c, in, attach::kDisplay, "before the attach");  // the screen so far
    EXPECT_TRUE(server_->attached());
    show("\r\nlater-text");
    until(c, in, attach::kDisplay, "later-text");

    // Keys go through the decoder: a letter, Alt+H, the Up arrow; Ctrl-C
    // is the break and is not queued. An extended key holds the buffer:
    // what was typed after it waits until the door has taken it and asks
    // for a key again.
    send_frame(c, attach::kKeys, "q\x1bh\x1b[A");
    auto pump_for = [this](unsigned want) {
        pump_until([this, want] {
            server_->pump(keys_);
            return keys_.size() >= want;
        });
    };
    pump_for(2);
    for (int i = 0; i < 20; ++i) server_->pump(keys_);
    ASSERT_EQ(keys_.size(), 2u);
    EXPECT_EQ(keys_.pop(), 0x1071);
    EXPECT_EQ(keys_.pop(), 0x2300);
    keys_.release();
    pump_for(1);
    ASSERT_EQ(keys_.size(), 1u);
    EXPECT_EQ(keys_.pop(), 0x4800);
    keys_.release();
    EXPECT_TRUE(server_->shell_here());
    send_frame(c, attach::kKeys, "\x03");
    bool brk = false;
    pump_until([this, &brk] { return brk = server_->pump(keys_); });
    EXPECT_TRUE(brk);
    EXPECT_TRUE(keys_.empty());

    // A second sysop is told why not; the first stays attached.
    int second = connect_client();
    hello(second);
    FrameReader in2(4096);
    until(second, in2, attach::kNotice);
    EXPECT_EQ(last_notice_, "Another sysop is attached to this door's console.");
    close(second);
    show("\r\nstill-here");
    until(c, in, attach::kDisplay, "still-here");

    // Detaching leaves the door as it was; the next sysop gets the screen.
    close(c);
    for (int i = 0; i < 50 && server_->attached(); ++i) server_->pump(keys_);
    EXPECT_FALSE(server_->attached());
    int again = connect_client();
    hello(again);
    FrameReader in3(16 << 20);
    until(again, in3, attach::kDisplay, "still-here");
    server_->end(1);
    until(again, in3, attach::kNotice);
    EXPECT_EQ(last_notice_, "The door has ended (exit code 1).");
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    close(again);
}

// The picture is drawn in the charset the client says its terminal takes
// (UTF-8 when it says nothing, as a client before the charset frame did),
// and for a type the door's terminfo lacks with the built-in description.
TEST_F(AttachServerTest, PictureInTheClientsCharset) {
    show("\xc9\xcd\xbb art");
    struct Case {
        const char* charset;  // null: no charset frame
        const char* term;
        const char* art;
    };
    const Case cases[] = {
        {nullptr, "xterm", "\u2554\u2550\u2557 art"},
        {"utf8", "xterm", "\u2554\u2550\u2557 art"},
        {"ascii", "xterm", "+=+ art"},
        {"ascii", "alacritty", "+=+ art"},
        {"latin1", "xterm", "\u2554\u2550\u2557 art"},  // one it does not know
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.charset ? k.charset : "-") + " " + k.term);
        FrameReader in(16 << 20);
        int c = connect_client();
        if (k.charset) send_frame(c, attach::kCharset, k.charset);
        send_frame(c, attach::kHello, attach::hello_payload(25, 80, k.term));
        std::string drawn = until(c, in, attach::kDisplay, "art");
        EXPECT_NE(drawn.find(k.art), std::string::npos);
        if (std::string(k.art).find('+') != std::string::npos) {
            EXPECT_TRUE(std::none_of(drawn.begin(), drawn.end(),
                                     [](char ch) { return static_cast<uint8_t>(ch) > 0x7F; }));
        }
        close(c);
        for (int i = 0; i < 50 && server_->attached(); ++i) server_->pump(keys_);
        ASSERT_FALSE(server_->attached());
    }
}

// A sysop who detaches and attaches again before the door has looked at the
// socket is let in: the place is free, whatever order the door sees it in.
TEST_F(AttachServerTest, DetachAndAttachAgainAtOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FrameReader in(16 << 20);
        int c = attached_client(in);
        close(c);
        int again = connect_client();
        hello(again);
        FrameReader in2(16 << 20);
        until(again, in2, attach::kAccept);
        EXPECT_EQ(last_notice_, "");
        EXPECT_TRUE(server_->attached());
        close(again);
        for (int i = 0; i < 50 && server_->attached(); ++i) server_->pump(keys_);
    }
}

// A paste longer than the keyboard buffer waits for room instead of losing
// its tail.
TEST_F(AttachServerTest, LongPasteArrivesWhole) {
    FrameReader in(16 << 20);
    int c = attached_client(in);
    std::string paste;
    for (int i = 0; i < 300; ++i) paste += static_cast<char>('a' + i % 26);
    send_frame(c, attach::kKeys, paste);
    std::string got;
    pump_until([&] {
        server_->pump(keys_);
        while (!keys_.empty()) got += static_cast<char>(keys_.pop() & 0xFF);
        return got.size() >= paste.size();
    });
    EXPECT_EQ(got, paste);
    close(c);
}

// A peer that never says hello does not keep the one sysop's place.
TEST_F(AttachServerTest, SilentPeerIsDroppedAndTheNextOneComesIn) {
    int silent = connect_client();
    for (int i = 0; i < 20; ++i) server_->pump(keys_);
    char buf[256];
    clock_.advance(std::chrono::milliseconds(kHelloMs - 1));
    server_->pump(keys_);
    EXPECT_NE(recv(silent, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT), 0)
        << "dropped before its time was up";
    clock_.advance(std::chrono::milliseconds(1));
    server_->pump(keys_);
    ssize_t n = -1;
    for (int i = 0; i < 100 && n != 0; ++i) {
        pollfd p{silent, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) n = read(silent, buf, sizeof buf);
    }
    EXPECT_EQ(n, 0) << "the silent peer is still connected";
    FrameReader in(16 << 20);
    int next = attached_client(in);
    EXPECT_TRUE(server_->attached());
    close(next);
    close(silent);
}

TEST_F(AttachServerTest, BrokenPeersAreDropped) {
    struct Case {
        const char* what;
        std::string frame;
    };
    std::string bad_term, oversized;
    attach::append_frame(bad_term, attach::kHello, attach::hello_payload(25, 80, "../xterm"));
    attach::append_frame(oversized, attach::kKeys, std::string(5000, 'k'));
    std::string dumb_term;
    attach::append_frame(dumb_term, attach::kHello, attach::hello_payload(25, 80, "dumb"));
    const Case cases[] = {
        {"bad terminal name", bad_term},
        {"oversized frame", oversized},
        {"terminal type that cannot place the cursor", dumb_term},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int c = connect_client();
        ASSERT_EQ(write(c, k.frame.data(), k.frame.size()), static_cast<ssize_t>(k.frame.size()));
        char buf[4096];
        ssize_t n = -1;
        for (int i = 0; i < 300; ++i) {
            server_->pump(keys_);
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                n = read(c, buf, sizeof buf);
                if (n <= 0) break;
            }
        }
        EXPECT_LE(n, 0) << "the connection stays open";
        EXPECT_FALSE(server_->attached());
        close(c);
    }
}

// A sysop whose terminal stops reading must never hold the door up: the
// picture lags, and the whole screen comes once it reads again.
TEST_F(AttachServerTest, ClientThatStopsReadingLagsAndCatchesUp) {
    FrameReader in(16 << 20);
    int c = attached_client(in);
    until(c, in, attach::kDisplay);
    // Pages of changing colour text, many more bytes than any socket holds.
    // The door's side waits for nothing: its clock does not move meanwhile.
    const auto start = clock_.now();
    for (int page = 0; page < 400; ++page) {
        std::string text = "\x1b[2J";
        for (int row = 0; row < 24; ++row)
            text += "\x1b[" + std::to_string(31 + (row + page) % 7) + "mpage " +
                    std::to_string(page) + " row " + std::to_string(row) + "\r\n";
        show(text);
        server_->pump(keys_);
    }
    show("\x1b[2J\x1b[0mthe last page");
    EXPECT_EQ(clock_.now(), start) << "the door waited for the sysop";
    EXPECT_TRUE(server_->attached());
    until(c, in, attach::kDisplay, "the last page");
    close(c);
}

}  // namespace
}  // namespace pc::attach
