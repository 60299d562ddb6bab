// Plain text of console bytes, and the console's text displays and logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "platform/console/console.h"
#include "platform/console/transcript.h"
#include "support/simulated_clock.h"

namespace pc::console {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(TranscriptTest, TextOfConsoleBytes) {
    struct Case {
        std::string in, text;
    };
    const Case cases[] = {
        {"\x1b[2J\x1b[1;33mHello\x1b[0m\r\n", "Hello\n"},
        {"\xc9\xcd\xbb \x9b\x84", "\u2554\u2550\u2557 \u00A2\u00E4"},
        {"\n\x04 Lost carrier...\n", "\n\u2666 Lost carrier...\n"},
        {std::string("a\tb\a\bc\0d", 8), "a\tbcd"},
        {"\x1b[6n\x1b[?25lx\x1b]y", "xy"},
        {"\x1b[0;2;37m\n", "\n"},
        // A prompt erased with backspaces, then the next screen: a line of
        // its own, without the blanks of the erasing.
        {"Hit [Enter] to continue" +
             [] {
                 std::string erase;
                 for (int i = 0; i < 23; ++i) erase += "\b \b";
                 return erase;
             }() +
             "\x1b[2J\x1b[1;1HGazetron 0.1.0",
         "Hit [Enter] to continue\nGazetron 0.1.0"},
        {"abc\rdef\r\nx", "abc\ndef\nx"},
        {"Hit\b\b\b\x04 Lost carrier", "Hit\n\u2666 Lost carrier"},
        {"ab\bc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        TextFilter f;
        std::string out;
        f.feed(bytes_of(c.in), out);
        EXPECT_EQ(out, c.text);
    }
    // For a terminal that takes ASCII only, the same text in look-alikes.
    TextFilter ascii(charset::Charset::ascii);
    std::string text;
    ascii.feed(bytes_of("\xc9\xcd\xbb \x9b\x84\n\x04 Lost carrier...\n"), text);
    EXPECT_EQ(text, "+=+ ca\n* Lost carrier...\n");
    // A sequence split across writes is removed all the same.
    TextFilter f;
    std::string out;
    f.feed(bytes_of("A\x1b[1;3"), out);
    f.feed(bytes_of("1mB"), out);
    EXPECT_EQ(out, "AB");
}

TEST(TranscriptTest, BlankLinesCollapseToOne) {
    EXPECT_EQ(collapse_blank_lines("a\n\n\n\nb\n"), "a\n\nb\n");
    EXPECT_EQ(collapse_blank_lines("\n\n\nx\n\n"), "\nx\n\n");
    EXPECT_EQ(collapse_blank_lines("a\nb\n\nc"), "a\nb\n\nc");
    EXPECT_EQ(collapse_blank_lines(""), "");
}

// A pipe that the console writes to, read back without blocking.
struct TranscriptPipeTest : testing::Test {
    int fds[2] = {-1, -1};
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // as the PC runs: a write error is a lost reader
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    std::string drain() {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

TEST_F(TranscriptPipeTest, TranscriptDisplayWritesBothChannelsAsTextInLargeWrites) {
    Console c(DisplayKind::transcript, fds[1]);
    for (char ch : std::string("\x1b[1;32mMenu\x1b[0m\r\n"))
        c.display_output(static_cast<uint8_t>(ch));
    c.write_stdout(bytes_of("\r\n\x04 User time-out...\r\n"));
    EXPECT_EQ(drain(), "");  // buffered: no write per byte
    c.flush();
    EXPECT_EQ(drain(), "Menu\n\n\u2666 User time-out...\n");
    c.write_stdout(bytes_of("tail"));
    c.end();  // the tail is never lost
    EXPECT_EQ(drain(), "tail");
    // The model is kept as well; the raw byte logs only by the model-only
    // display of the tests, so a long run does not grow them.
    EXPECT_EQ(c.screen().row_text(2).substr(0, 2), "\x04 ");
    EXPECT_EQ(c.stdout_bytes(), "");
    EXPECT_EQ(c.transcript(), "");
}

// The caller's line drops while a display write has begun an escape
// sequence (the console takes a byte before the port refuses it): the
// lost-carrier line on standard output is no part of that sequence, on the
// screen or in the text. A long line on standard output, written in pieces,
// keeps its own sequences.
TEST_F(TranscriptPipeTest, StandardOutputEndsASequenceTheDisplayLeftOpen) {
    for (const std::string open : {"\x1b", "\x1b[", "\x1b[0;1;"}) {
        SCOPED_TRACE(testing::PrintToString(open));
        Console c(DisplayKind::transcript, fds[1]);
        for (char ch : std::string("Menu\r\n") + open) c.display_output(static_cast<uint8_t>(ch));
        c.write_stdout(bytes_of("\r\n\x04 Lost carrier...\r\n"));
        c.end();
        EXPECT_EQ(drain(), "Menu\n\n\u2666 Lost carrier...\n");
        EXPECT_EQ(c.screen().row_text(2).substr(0, 14), "\x04 Lost carrier");
    }
    Console c(DisplayKind::transcript, fds[1]);
    c.write_stdout(bytes_of("a\x1b[1;3"));
    c.write_stdout(bytes_of("7mb"));
    c.end();
    EXPECT_EQ(drain(), "ab");
}

// The prompt leaves for the log at the wait for its key, before the door
// erases it: the next screen's text still starts a line of its own, and a
// line of blanks taken back to its start adds no line.
TEST_F(TranscriptPipeTest, ErasedPromptEndsItsLineAfterAFlush) {
    Console c(DisplayKind::transcript, fds[1]);
    auto display = [&c](const std::string& s) {  // as PRINTM hands bytes on
        for (auto b = bytes_of(s); !b.empty();) b = b.subspan(c.display_run(b));
    };
    std::string erase;
    for (int i = 0; i < 23; ++i) erase += "\b \b";
    display("Hit [Enter] to continue");
    c.flush();
    EXPECT_EQ(drain(), "Hit [Enter] to continue");
    display(erase);
    c.write_stdout(bytes_of("\x1b[0;2m\x1b[2J"));
    display("Gazetron 0.1.0\r\n   ");
    c.flush();
    display("\rnext");
    c.end();
    EXPECT_EQ(drain(), "\nGazetron 0.1.0\n   next");
    TextFilter f;
    std::string text;
    f.feed(bytes_of("Hit [Enter] to continue"), text);
    text.clear();
    f.feed(bytes_of(erase + "\x1b[2JGazetron"), text);
    EXPECT_EQ(text, "\nGazetron");
}

TEST_F(TranscriptPipeTest, LongOutputGoesOutWithoutAFlush) {
    Console c(DisplayKind::transcript, fds[1]);
    std::string page;
    for (int i = 0; i < 1000; ++i) page += "line of a news page\r\n";
    c.write_stdout(bytes_of(page));
    std::string got = drain();
    EXPECT_FALSE(got.empty());
    c.end();
    got += drain();
    EXPECT_EQ(got.size(), page.size() - 1000);  // every CR dropped, nothing lost
}

TEST_F(TranscriptPipeTest, ContinuousOutputIsWrittenOnceTheFlushIntervalIsOver) {
    pc::SimulatedClock clock({12, 0, 0, 0});
    Console c(DisplayKind::transcript, fds[1], clock);
    c.flush();
    const std::string line(60, '=');
    // Inside the interval, a few hundred bytes wait for the next flush.
    clock.advance(std::chrono::milliseconds(19));
    for (int i = 0; i < 5; ++i) c.write_stdout(bytes_of(line + "\r\n"));
    EXPECT_EQ(drain().size(), 0u);
    // Past it, they must not sit in the buffer though the PC never waits.
    clock.advance(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) c.write_stdout(bytes_of(line + "\r\n"));
    EXPECT_EQ(drain().size(), 10u * 61);
}

TEST_F(TranscriptPipeTest, TerminalDisplayWithRawOffIsPlainText) {
    // The fd is no terminal: raw on cannot start ncurses and the text keeps
    // coming as plain lines.
    Console c(DisplayKind::terminal, fds[1]);
    c.write_stdout(bytes_of("Usage is:\r\n\x1b[31mUnable to open gazetron.cfg"));
    c.flush();
    EXPECT_EQ(drain(), "Usage is:\nUnable to open gazetron.cfg");
    c.set_raw(true);
    EXPECT_TRUE(c.raw());
    c.display_output('x');
    c.set_raw(false);
    c.end();
    EXPECT_EQ(drain(), "x");
}

TEST_F(TranscriptPipeTest, LostReaderOrBadDescriptorIsTolerated) {
    close(fds[0]);
    fds[0] = -1;
    Console gone(DisplayKind::transcript, fds[1]);
    std::string page(100000, 'x');
    gone.write_stdout(bytes_of(page));
    gone.flush();
    gone.end();
    Console bad(DisplayKind::terminal, 12345);
    bad.set_raw(true);
    bad.write_stdout(bytes_of("hello\n"));
    bad.flush();
    bad.set_raw(false);
    bad.end();
    EXPECT_EQ(bad.screen().row_text(0).substr(0, 5), "hello");
}

TEST(ConsoleTest, ModelOnlyDisplayKeepsLogsInOrder) {
    Console c(DisplayKind::none, -1);
    c.display_output('A');
    c.write_stdout(bytes_of("\x1b[2;1HB"));
    c.display_output('C');
    EXPECT_EQ(c.transcript(), "A\x1b[2;1HBC");
    EXPECT_EQ(c.stdout_bytes(), "\x1b[2;1HB");
    EXPECT_EQ(c.screen().row_text(1).substr(0, 2), "BC");
    c.set_raw(true);
    EXPECT_TRUE(c.raw());
    // Both channels share one ANSI driver, so a sequence standard output
    // began may end in display output (not the other way round: see
    // StandardOutputEndsASequenceTheDisplayLeftOpen).
    c.write_stdout(bytes_of("\x1b"));
    c.display_output('[');
    c.display_output('H');
    EXPECT_EQ(c.screen().row(), 0);
    EXPECT_EQ(c.screen().col(), 0);
}

}  // namespace
}  // namespace pc::console
