// The child-process runner: its bound on the clock it is given, the grace
// before SIGKILL, the process group it cleans up after, and what the child
// does not inherit. A simulated clock lets the bounds pass at once; the
// children are real /bin/sh scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/child.h"
#include "support/simulated_clock.h"

namespace {

using namespace std::chrono_literals;

struct ChildRun {
    pc::ChildResult result;
    double seconds = 0;  // simulated
};

extern "C" char** environ;

ChildRun run_script(const std::string& script, pc::ChildBounds bounds = {},
                    const pc::ChildWatch& watch = {}) {
    pc::SimulatedClock clock(pc::TimeOfDay{12, 0, 0, 0});
    std::string text = script;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), text.data(), nullptr};
    pc::ChildProgram program;
    program.path = "/bin/sh";
    program.argv = argv;
    program.envp = environ;
    ChildRun r;
    r.result = pc::run_child(program, clock, bounds, watch);
    r.seconds = clock.seconds_since_boot();
    return r;
}

// The process numbered in `file`, once it has written it.
pid_t pid_in(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Whether `pid` has ended (gone, or a zombie not yet reaped by whoever
// inherited it), looking for up to a few seconds: a SIGKILL takes effect a
// moment after it is sent.
bool ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        usleep(20000);
    }
    return false;
}

class Child : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/gazetron-child-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        for (pid_t p : strays_)
            if (p > 0) kill(p, SIGKILL);
        std::string rm = "rm -rf '" + dir_ + "'";
        (void)!system(rm.c_str());
    }
    std::string path(const char* name) { return dir_ + "/" + name; }
    std::string dir_;
    std::vector<pid_t> strays_;
};

TEST_F(Child, EndsWithItsStatusAndOutput) {
    ChildRun r = run_script("echo out; echo err >&2; exit 3");
    EXPECT_TRUE(r.result.started);
    EXPECT_FALSE(r.result.stopped);
    ASSERT_TRUE(WIFEXITED(r.result.status));
    EXPECT_EQ(WEXITSTATUS(r.result.status), 3);
    EXPECT_EQ(r.result.output, "out\nerr\n");
}

TEST_F(Child, ReportsAProgramThatCannotStart) {
    pc::SimulatedClock clock(pc::TimeOfDay{12, 0, 0, 0});
    char* argv[] = {const_cast<char*>("no-such-program-here"), nullptr};
    pc::ChildProgram program;
    program.path = argv[0];
    program.argv = argv;
    program.envp = environ;
    program.search_path = true;
    pc::ChildResult r = pc::run_child(program, clock, {});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, ENOENT);
}

// Standard input is /dev/null, output is capped, and no other descriptor
// of the parent's is open in the child, close-on-exec or not.
TEST_F(Child, InheritsOnlyItsThreeStreams) {
    int stray = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    ASSERT_GE(stray, 3);
    pc::ChildBounds bounds;
    bounds.output_bytes = 64;
    ChildRun r = run_script("cat; ls /proc/self/fd | tr '\\n' ' '; yes | head -c 5000", bounds);
    ::close(stray);
    ASSERT_EQ(r.result.output.size(), 64u);
    EXPECT_EQ(r.result.output.rfind("0 1 2 3 ", 0), 0u) << r.result.output;  // 3: ls's own
    EXPECT_EQ(r.result.output.find(" 4 "), std::string::npos) << r.result.output;
}

// A child that ignores SIGTERM meets its bound on the clock (at once on a
// simulated one), has a grace, and is killed.
TEST_F(Child, BoundThenGraceThenKill) {
    pc::ChildBounds bounds;
    bounds.limit = 10s;
    ChildRun r = run_script("trap '' TERM; while :; do sleep 1; done", bounds);
    EXPECT_TRUE(r.result.stopped);
    ASSERT_TRUE(WIFSIGNALED(r.result.status));
    EXPECT_EQ(WTERMSIG(r.result.status), SIGKILL);
    EXPECT_GE(r.seconds, 11.0);
    EXPECT_LT(r.seconds, 12.0);

    // One that goes on SIGTERM is not killed.
    ChildRun polite = run_script("while :; do sleep 1; done", bounds);
    EXPECT_TRUE(polite.result.stopped);
    ASSERT_TRUE(WIFSIGNALED(polite.result.status));
    EXPECT_EQ(WTERMSIG(polite.result.status), SIGTERM);
}

// A child that moved out of its group (into the door's, which it may join)
// is still the one the run waits for: the stop and the kill reach it too,
// or the run would wait for it without end.
TEST_F(Child, StopsAChildThatLeftItsGroup) {
    const std::string ready = path("ready");
    pc::ChildWatch watch;
    watch.stop_now = [&] { return std::ifstream(ready).good(); };
    ChildRun r = run_script(
        "exec python3 -c \"import os, signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); "
        "os.setpgid(0, os.getpgid(os.getppid())); open('" +
            ready + "', 'w').close(); time.sleep(60)\"",
        {}, watch);
    EXPECT_TRUE(r.result.stopped);
    ASSERT_TRUE(WIFSIGNALED(r.result.status)) << r.result.status << " " << r.result.output;
    EXPECT_EQ(WTERMSIG(r.result.status), SIGKILL);
}

// What the child started in its group is ended with it: after a normal end
// (a `sleep 33 &` left behind) and after a stop, where what ignores SIGTERM
// too must get the SIGKILL: sent to the child alone it would live on.
TEST_F(Child, EndsWhatItLeftInItsGroup) {
    ChildRun left = run_script("sleep 33 & echo $! > " + path("left") + "; exit 0");
    EXPECT_FALSE(left.result.stopped);
    ASSERT_TRUE(WIFEXITED(left.result.status));
    pid_t sleeper = pid_in(path("left"));
    strays_.push_back(sleeper);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(ends(sleeper));

    pc::ChildBounds bounds;
    bounds.limit = 10s;
    ChildRun stubborn = run_script("trap '' TERM; sh -c \"trap '' TERM; echo \\$\\$ > " +
                                       path("stubborn") + "; while :; do sleep 1; done\" & wait",
                                   bounds);
    EXPECT_TRUE(stubborn.result.stopped);
    pid_t grandchild = pid_in(path("stubborn"));
    strays_.push_back(grandchild);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends(grandchild));

    // One that detached on purpose (a session of its own) is left alone.
    const std::string file = path("detached");
    ChildRun detached =
        run_script("setsid sh -c 'echo $$ > " + file + "; exec sleep 33' & while [ ! -s " + file +
                   " ]; do sleep 0.01; done; exit 0");
    EXPECT_FALSE(detached.result.stopped);
    pid_t own = pid_in(path("detached"));
    strays_.push_back(own);
    ASSERT_GT(own, 0);
    EXPECT_EQ(kill(own, 0), 0);
}

}  // namespace
