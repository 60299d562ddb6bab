// bench_wait.cpp - what a door costs while it waits for a key (printed,
// never judged).
//
// The door's menu polls: input status (int 21h 0Bh), the carrier check
// (int 14h 03h), the time of day (int 21h 2Ch), and once a second the
// status bar's clock redrawn with cprintf. This runs that loop for 10 s
// (after a second not counted) on the PC of a remote run (console drawn on
// a pty, caller on loopback TCP) and reads the CPU time of the door's
// thread from /proc: once with the PC's waits as they are, once with the
// fixed 20 ms wait the input status call used to make, and then in 100
// processes at once.
//
// bench_wait --door SECONDS new|old runs one door and prints its CPU
// seconds, polls and status-clock changes (what the 100 processes do).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/host/signals.h"

namespace {

constexpr double kSeconds = 10;
constexpr int kDoors = 100;

// CPU seconds of the calling thread, from the scheduler's own count.
double thread_cpu_seconds() {
    std::ifstream f("/proc/self/task/" + std::to_string(gettid()) + "/schedstat");
    double ns = 0;
    f >> ns;
    return ns / 1e9;
}

struct Waited {
    double cpu = 0;  // seconds
    long polls = 0;
    int clock_changes = 0;
};

// The menu's loop for `seconds`, after a second of it that is not counted
// (the first passes pay for pages and symbols touched for the first time).
// With `old_wait` the input status call is replaced by what it used to do:
// flush, pump, and a 20 ms wait.
Waited wait_like_the_menu(bench::RemotePc& pc, double seconds, bool old_wait) {
    Waited w;
    REGS r{};
    int last = -1;
    double cpu0 = 0;
    bool counting = false;
    auto start = bench::Clock::now();
    for (;;) {
        double t = bench::seconds_since(start);
        if (!counting && t >= 1) {
            counting = true;
            cpu0 = thread_cpu_seconds();
            w = Waited{};
            start = bench::Clock::now();
        } else if (counting && t >= seconds) {
            break;
        }
        if (old_wait) {
            // What input status did: a look at the keyboard, then the wait.
            if (pc.machine.keyboard->pump(pc.machine.keys)) pc::request_break();
            if (pc.machine.keys.empty()) pc.machine.idle(20);
        } else {
            r.h.ah = 0x0B;
            int86(0x21, &r, &r);
        }
        r.h.ah = 0x03;
        r.x.dx = 0;
        int86(0x14, &r, &r);
        r.h.ah = 0x2C;
        int86(0x21, &r, &r);
        if (r.h.dh != last) {
            last = r.h.dh;
            int x = wherex(), y = wherey();
            gotoxy(65, 25);
            textbackground(1);
            textcolor(15);
            cprintf("%02d:%02d:%02d", r.h.ch, r.h.cl, r.h.dh);
            gotoxy(x, y);
            ++w.clock_changes;
        }
        ++w.polls;
    }
    w.cpu = thread_cpu_seconds() - cpu0;
    return w;
}

void print_one(const char* what, const Waited& w, double seconds) {
    std::printf(
        "  %-28s %8.4f%% of a core  (%.0f us CPU, %ld polls, %.1f a second, %d clock changes)\n",
        what, w.cpu / seconds * 100, w.cpu * 1e6, w.polls, w.polls / seconds, w.clock_changes);
}

// Starts `n` doors in processes of their own and adds up what they report.
Waited many(int n, double seconds, bool old_wait) {
    std::vector<FILE*> doors;
    std::string cmd = "'" + std::string(getenv("BENCH_SELF")) + "' --door " +
                      std::to_string(seconds) + (old_wait ? " old" : " new");
    for (int i = 0; i < n; ++i) doors.push_back(popen(cmd.c_str(), "r"));
    Waited sum;
    int reported = 0;
    for (FILE* f : doors) {
        Waited w;
        if (f != nullptr && std::fscanf(f, "%lf %ld %d", &w.cpu, &w.polls, &w.clock_changes) == 3) {
            sum.cpu += w.cpu;
            sum.polls += w.polls;
            sum.clock_changes += w.clock_changes;
            ++reported;
        }
        if (f != nullptr) pclose(f);
    }
    if (reported != n) std::printf("  (only %d of %d doors reported)\n", reported, n);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--door") == 0) {
        bench::RemotePc pc;
        Waited w = wait_like_the_menu(pc, std::atof(argv[2]), std::strcmp(argv[3], "old") == 0);
        std::printf("%.9f %ld %d\n", w.cpu, w.polls, w.clock_changes);
        return 0;
    }
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';
    setenv("BENCH_SELF", self, 1);

    bench::print_build("bench_wait");
    std::printf("a door waiting at the menu for %.0f s (CPU of the door's thread, /proc):\n",
                kSeconds);
    {
        bench::RemotePc pc;
        print_one("waits as they are", wait_like_the_menu(pc, kSeconds, false), kSeconds);
        print_one("the old fixed 20 ms wait", wait_like_the_menu(pc, kSeconds, true), kSeconds);
    }
    std::printf("%d such doors at once, together:\n", kDoors);
    print_one("waits as they are", many(kDoors, kSeconds, false), kSeconds);
    print_one("the old fixed 20 ms wait", many(kDoors, kSeconds, true), kSeconds);
    return 0;
}
