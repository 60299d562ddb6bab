// The seat's decision: which of the standard descriptors are the caller's
// line, from the ports the sysop set and what each descriptor is.
#include "platform/machine/seat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/pc/pc.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        close(master);
        close(slave);
    }
};

}  // namespace

// A port set to a terminal makes each descriptor on that terminal the
// caller's, whichever of the three it is; a local run whose input and
// output are one terminal and whose errors go to a pipe is a BBS's terminal
// and is the caller's too.
TEST(Seat, EachDescriptorOnTheCallersLineIsTheirs) {
    Pty port, other;
    int null = open("/dev/null", O_RDWR);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int copy = dup(port.slave);
    setenv("FOSSIL_COM1", ttyname(port.slave), 1);
    struct Case {
        std::array<int, 3> fds;
        int result;
        std::array<bool, 3> callers;
    };
    const Case cases[] = {
        {{port.slave, null, null}, 0, {true, false, false}},
        {{null, port.slave, null}, 0, {false, true, false}},
        {{null, null, port.slave}, 0, {false, false, true}},
        {{null, port.slave, copy}, 0, {false, true, true}},
        {{other.slave, other.slave, port.slave}, 0, {false, false, true}},
        {{null, port.slave, other.slave}, 0, {false, true, false}},
        // The BBS's terminal: not the port's, but input and output on it
        // and standard error a pipe.
        {{other.slave, other.slave, pipe_fds[1]}, 1, {true, true, false}},
        {{other.slave, other.slave, null}, 0, {false, false, false}},
        {{other.slave, null, pipe_fds[1]}, 0, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fds[0]) + " " + std::to_string(c.fds[1]) + " " +
                     std::to_string(c.fds[2]));
        pc::Seating s = pc::decide_seating(SEAT_LOCAL, 0, -1, c.fds);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.callers, c.callers);
    }
    unsetenv("FOSSIL_COM1");
    for (int fd : {null, pipe_fds[0], pipe_fds[1], copy}) close(fd);
}
