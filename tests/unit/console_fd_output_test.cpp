// Writes to the sysop's side that nobody takes: they give up, drop, and
// mark the gap once output moves again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/console/fd_output.h"

namespace pc::console {
namespace {

// Everything `fd` holds now.
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A pipe that nobody reads: a line far longer than the pipe holds goes out
// as far as it fits, the rest is dropped, and while the pipe stays full the
// next flushes drop at once. Once it is read, the marker comes first. The
// pipe's own description stays blocking for whoever shares it.
TEST(FdOutputTest, PipeNobodyReadsDropsAndMarksTheGap) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    alarm(20);  // a write that blocks fails the test instead of hanging it
    FdOutput out(p[1], 50);
    out.buffer() = std::string(100000, 'a');
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.stalled());
    out.buffer() = "lost\n";
    EXPECT_FALSE(out.flush());
    alarm(0);
    EXPECT_EQ(fcntl(p[1], F_GETFL) & O_NONBLOCK, 0);

    std::string first = drain(p[0]);
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), 100000u);
    EXPECT_EQ(first, std::string(first.size(), 'a'));
    out.buffer() = "after\n";
    EXPECT_TRUE(out.flush());
    EXPECT_FALSE(out.stalled());
    EXPECT_EQ(drain(p[0]), std::string(FdOutput::kDropMarker) + "after\n");
    close(p[0]);
    close(p[1]);
}

// A terminal stopped with XOFF takes nothing at all; when it is started
// again the gap is marked and output goes on.
TEST(FdOutputTest, StoppedTerminalDropsUntilStartedAgain) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    FdOutput out(slave, 50);
    out.buffer() = "before\n";
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(drain(master), "before\n");

    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    alarm(20);
    out.buffer() = "while stopped\n";
    EXPECT_FALSE(out.flush());
    EXPECT_FALSE(out.writable());
    alarm(0);
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    out.buffer() = "again\n";
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(drain(master), std::string(FdOutput::kDropMarker) + "again\n");
    close(master);
    close(slave);
}

// A reader that has gone away ends the writing for good, at once.
TEST(FdOutputTest, VanishedReaderBreaksTheOutput) {
    signal(SIGPIPE, SIG_IGN);  // as the program has it
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    FdOutput out(p[1]);
    out.buffer() = "nobody\n";
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.broken());
    close(p[1]);
}

}  // namespace
}  // namespace pc::console
