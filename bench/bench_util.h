// bench_util.h - what the benchmarks share: the line saying how they were
// built, CPU and wall clocks, figures over samples, a loopback caller that
// reads everything it is sent, a pty standing in for the sysop's terminal,
// and the PC of a remote run assembled from those.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/host/clock.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Prints the build type and compiler; warns when the build is not Release.
inline void print_build(const char* name) {
    std::printf("%s: %s build, %s\n", name, GAZETRON_BUILD_TYPE, GAZETRON_COMPILER);
    if (std::strcmp(GAZETRON_BUILD_TYPE, "Release") != 0)
        std::printf("  (not a Release build: use scripts/bench for figures worth quoting)\n");
}

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU seconds (user + system) this process, or its waited-for children.
inline double cpu_seconds(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Smallest and middle value of a set of samples.
struct Spread {
    double min = 0, median = 0;
};
inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

// A loopback listener on an ephemeral port.
inline int listen_loopback(uint16_t& port) {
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

// A blocking connection to a loopback port.
inline int connect_loopback(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

// The caller: listens on loopback, accepts one connection and reads it to
// its end, counting the bytes and noting when the last one came.
struct Sink {
    Sink() : listener(listen_loopback(port)), thread([this] { run(); }) {}
    ~Sink() {
        thread.join();
        close(listener);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void run() {
        int c = accept(listener, nullptr, nullptr);
        std::vector<char> buf(1 << 17);
        for (;;) {
            ssize_t n = read(c, buf.data(), buf.size());
            if (n <= 0) break;
            last = Clock::now().time_since_epoch().count();
            size_t total = got += static_cast<size_t>(n);
            // A caller who reads a page to its end and then presses a key.
            size_t at = answer_at.load();
            if (at != 0 && total >= at && answer_at.compare_exchange_strong(at, 0)) {
                char key = 'k';
                if (write(c, &key, 1) != 1) break;
            }
        }
        close(c);
    }
    // Waits until `n` bytes in all have arrived.
    void wait_for(size_t n) const {
        while (got.load() < n) std::this_thread::yield();
    }
    // When the latest bytes arrived.
    Clock::time_point last_arrival() const {
        return Clock::time_point(Clock::duration(last.load()));
    }

    uint16_t port = 0;
    int listener;
    std::atomic<size_t> got{0};
    std::atomic<Clock::rep> last{0};
    // When set: a key back, once, when this many bytes in all have come.
    std::atomic<size_t> answer_at{0};
    std::thread thread;
};

// A pty for the sysop's terminal; a thread reads (and drops) what the
// display draws, as a terminal emulator would. Keys are typed into `master`.
struct Pty {
    Pty() {
        if (std::getenv("TERM") == nullptr) setenv("TERM", "xterm-256color", 1);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        thread = std::thread([this] {
            char buf[1 << 15];
            for (;;) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                drawn += static_cast<size_t>(n);
            }
        });
    }
    ~Pty() {
        close(slave);
        thread.join();
        close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1, slave = -1;
    std::atomic<size_t> drawn{0};
    std::thread thread;
};

// The PC of a remote run as the program boots it: the console drawn by
// ncurses on a pty (headless: a transcript to /dev/null, as a door started
// without a terminal has it), the sysop's keyboard on the same pty, the
// system clock, and COM1 a connect: port to a loopback caller that reads
// everything.
struct RemotePc {
    explicit RemotePc(bool headless = false)
        : setting("connect:127.0.0.1:" + std::to_string(caller.port)),
          null_fd(headless ? open("/dev/null", O_WRONLY) : -1),
          console(
              headless ? pc::console::DisplayKind::transcript : pc::console::DisplayKind::terminal,
              headless ? null_fd : pty.slave),
          keyboard(pty.slave, console),
          driver([this](int) { return setting; }, pc::serial::real_backends(),
                 [](int ms) { pc::machine().idle(ms); },
                 [](std::string_view line) {
                     std::printf("  %.*s\n", int(line.size()), line.data());
                 }) {
        machine.clock = &clock;
        machine.console = &console;
        machine.keyboard = &keyboard;
        machine.serial = &driver;
        machine.key_check_interval = pc::kKeyCheckInterval;  // as the program boots it
        pc::install(&machine);
        // The door's start-up: raw console (the display starts), COM1 up.
        REGS r{};
        r.x.ax = 0x4401;
        r.x.bx = 1;
        r.h.dl = 0xF3;
        int86(0x21, &r, &r);
        r = REGS{};
        r.h.ah = 0x04;
        if (int86(0x14, &r, &r) != 0x1954) {
            std::printf("COM1 did not answer\n");
            std::exit(1);
        }
    }
    ~RemotePc() {
        console.end();
        driver.close_all(1000);
        if (null_fd >= 0) close(null_fd);
    }

    // Keeps the output moving, without the door's waits, until the caller
    // has every byte sent so far; then the display draws the screen.
    void settle(size_t sent) {
        while (caller.got.load() < sent) driver.pump();
        console.flush();
    }

    Sink caller;
    Pty pty;
    std::string setting;
    int null_fd;
    pc::SystemClock clock;
    pc::console::Console console;
    pc::console::TerminalKeyboard keyboard;
    pc::serial::Driver driver;
    pc::Machine machine;
};

// A page of colour ANSI text of `size` bytes as a news file would hold it:
// colour changes, cursor moves, CP437 line art, CR LF line ends (LF alone
// with `lf_only`, as a file read in text mode gives it).
inline std::vector<uint8_t> ansi_page(size_t size, bool lf_only = false) {
    static const char* const lines[] = {
        "\x1b[1;33mToday's news\x1b[0m from the board \xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\r\n",
        "\x1b[36mThe quick brown fox jumps over the lazy dog, \x1b[1;37mtwice\x1b[0m.\r\n",
        "\x1b[44;37m\xb3 Meeting on Friday at 20:00 in the usual place.        \xb3\x1b[0m\r\n",
        "\x1b[5C\x1b[32mIndented\x1b[0;35m text \x1b[1mwith\x1b[22m several colours\r\n",
        "Plain text, nothing but letters and digits 0123456789 here.\r\n",
    };
    std::vector<uint8_t> page;
    page.reserve(size);
    for (size_t i = 0; page.size() < size; ++i) {
        const char* l = lines[i % std::size(lines)];
        for (size_t j = 0; l[j] != '\0' && page.size() < size; ++j)
            if (!(lf_only && l[j] == '\r')) page.push_back(static_cast<uint8_t>(l[j]));
    }
    return page;
}

// Writes all bytes to `fd` in 64 KiB writes (what cat does).
inline void write_all(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + off, std::min<size_t>(65536, bytes.size() - off));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

// Instructions of a run of this program with `args`, by callgrind: all of
// them, and those inside the function whose name starts with `inside`.
struct Instructions {
    long long total = -1, inside = 0;
};

// -1 in `total` when valgrind is not installed or the run failed.
inline Instructions callgrind_instructions(const std::string& args, const std::string& inside) {
    Instructions n;
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) return n;
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return n;
    self[len] = '\0';
    char out[] = "/tmp/gazetron-callgrind-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return n;
    close(fd);
    std::string run = "valgrind --tool=callgrind --callgrind-out-file=" + std::string(out) + " '" +
                      self + "' " + args + " >/dev/null 2>&1";
    std::string annotate =
        "callgrind_annotate --inclusive=yes --threshold=100 " + std::string(out) + " 2>/dev/null";
    FILE* p = std::system(run.c_str()) == 0 ? popen(annotate.c_str(), "r") : nullptr;
    // Lines read "1,234,567 (12.34%)  file:function [object]".
    auto number = [](const char* line) {
        long long v = 0;
        for (; *line == ' ' || *line == ',' || (*line >= '0' && *line <= '9'); ++line)
            if (*line != ' ' && *line != ',') v = v * 10 + (*line - '0');
        return v;
    };
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        if (std::strstr(line, "PROGRAM TOTALS") != nullptr) n.total = number(line);
        const char* at = std::strstr(line, ":");
        if (at != nullptr && std::strncmp(at + 1, inside.c_str(), inside.size()) == 0)
            n.inside = std::max(n.inside, number(line));
    }
    if (p != nullptr) pclose(p);
    unlink(out);
    return n;
}

}  // namespace bench
