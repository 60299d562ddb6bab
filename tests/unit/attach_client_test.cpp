// `gazetron --attach` run in-process against a door played by the test:
// every way the client ends gives back every descriptor it opened.
#include "programs/attach_client/attach_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/attach/attach_protocol.h"
#include "platform/host/unique_fd.h"

namespace attach_client {
namespace {

// The descriptors this process has open.
int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    int before = open_descriptors();
    {
        pc::UniquePipe p(O_CLOEXEC);
        ASSERT_TRUE(p);
        EXPECT_EQ(open_descriptors(), before + 2);
        pc::UniqueFd moved = std::move(p.read_end);
        EXPECT_FALSE(p.read_end);
        int fd = moved.get();
        pc::UniqueFd& same = moved;  // (through a reference: clang warns of a plain self-move)
        moved = std::move(same);     // a self-move keeps it
        EXPECT_EQ(moved.get(), fd);
        pc::UniqueFd other(dup(fd));
        other.reset(fd);  // closes the dup, takes fd
        moved.release();  // `other` is the one owner now
        EXPECT_EQ(open_descriptors(), before + 2);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// One accepted connection of the played door: what it does with it.
using DoorPlay = std::function<void(int connection)>;

void send(int fd, pc::attach::Type type, const std::string& payload) {
    std::string f;
    pc::attach::append_frame(f, type, payload);
    (void)!write(fd, f.data(), f.size());
}

// Runs the client on a pty (standard input and output) against a door at a
// fresh socket that plays `play`; returns the client's exit code and how
// many more descriptors are open after it than before.
void run_client(const DoorPlay& play, int& code, int& leaked) {
    std::string path = std::string("/tmp/gazetron-attach-client-") + std::to_string(getpid());
    unlink(path.c_str());
    pc::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    std::thread door([&] {
        pc::UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c) play(c.get());
    });
    std::string arg0 = "gazetron", arg1 = "--attach";
    char* argv[] = {arg0.data(), arg1.data(), path.data(), nullptr};
    int before = open_descriptors();
    code = attach_client(3, argv);
    door.join();
    leaked = open_descriptors() - before;
    unlink(path.c_str());
}

// The child's part: standard input and output on a pty, the client run
// against `play`; 0 when it ended with `want` and left nothing open.
int client_on_a_pty(const DoorPlay& play, int want) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 90;
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    setenv("TERM", "xterm", 1);
    // Whatever the client writes to its terminal is read away.
    std::thread([master] {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }).detach();
    int code = -1;
    int leaked = -1;
    run_client(play, code, leaked);
    if (leaked != 0) std::fprintf(stderr, "%d descriptors left open\n", leaked);
    if (code != want) std::fprintf(stderr, "exit code %d\n", code);
    return code == want && leaked == 0 ? 0 : 1;
}

// Each end of the client, in a child (it puts signal handlers and the
// terminal's mode in place).
TEST(AttachClientDeathTest, EveryEndClosesWhatTheClientOpened) {
    struct Case {
        const char* what;
        DoorPlay play;
        int code;
    };
    const Case cases[] = {
        {"the door refuses",
         [](int c) {
             send(c, pc::attach::kNotice, "Another sysop is attached to this door's console.");
         },
         1},
        {"the door closes without an answer", [](int) {}, 1},
        {"the door says something else", [](int c) { send(c, pc::attach::kDisplay, "x"); }, 1},
        {"attached, then the door ends",
         [](int c) {
             send(c, pc::attach::kAccept, "");
             send(c, pc::attach::kNotice, "The door has ended (exit code 0).");
         },
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EXIT(_exit(client_on_a_pty(k.play, k.code)), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace attach_client
