// bench_serial.cpp - figures for the FOSSIL driver (printed, never judged):
//
//  1. Output: bytes per second through transmit-no-wait (int 14h 0Bh for
//     every byte, issued through int86 as the door issues it, a status request after each refusal
//     and a drain at the end, as the door sends) to a loopback TCP socket whose reader thread
//     discards, against a plain write() loop of the same bytes in 64 KiB
//     blocks (what cat does) to the same kind of socket, in the same run.
//  2. Idle: CPU time of five seconds of the door's menu wait: the PC's idle
//     wait (poll of the driver's descriptors, 20 ms) and a status request,
//     over and over, with nothing to do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_build.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/host/clock.h"
#include "platform/machine.h"
#include "platform/serial/driver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 32u << 20;

// A loopback listener on an ephemeral port.
int listen_loopback(uint16_t& port) {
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

// Accepts one connection and reads it to its end, counting the bytes.
struct Sink {
    explicit Sink(int listener)
        : thread([this, listener] {
              int c = accept(listener, nullptr, nullptr);
              std::vector<char> buf(1 << 17);
              for (;;) {
                  ssize_t n = read(c, buf.data(), buf.size());
                  if (n <= 0) break;
                  got += static_cast<size_t>(n);
              }
              close(c);
          }) {}
    ~Sink() { thread.join(); }
    // Waits until `n` bytes have arrived.
    void wait_for(size_t n) const {
        while (got.load() < n) std::this_thread::yield();
    }
    std::atomic<size_t> got{0};
    std::thread thread;
};

// The driver with the PC's idle wait reduced to what the driver needs.
struct Line {
    explicit Line(uint16_t port)
        : setting("connect:127.0.0.1:" + std::to_string(port)),
          driver(
              [this](int) { return setting; }, pc::serial::real_backends(),
              [this](int ms) { idle(ms); },
              [](std::string_view line) { std::printf("%.*s\n", int(line.size()), line.data()); }),
          console(pc::console::DisplayKind::none, -1) {
        // The PC the door would run on, so that calls take the door's path.
        machine.clock = &clock;
        machine.console = &console;
        machine.keyboard = &keyboard;
        machine.serial = &driver;
        pc::install(&machine);
    }

    void idle(int ms) {
        pollfd fds[16];
        size_t n = driver.watch(fds, 0);
        poll(fds, n, ms);
        driver.pump();
    }
    REGS call(uint8_t ah, uint8_t al = 0) {
        REGS r{};
        r.h.ah = ah;
        r.h.al = al;
        int86(0x14, &r, &r);
        return r;
    }

    std::string setting;
    pc::serial::Driver driver;
    pc::SystemClock clock;
    pc::console::Console console;
    pc::console::NoKeyboard keyboard;
    pc::Machine machine;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU seconds (user + system) this process has used.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> page_text() {
    std::vector<uint8_t> text(kBytes);
    const char line[] =
        "\x1b[1;33mNews of the day:\x1b[0m the quick brown fox jumps over the lazy dog\n\r";
    for (size_t i = 0; i < kBytes; ++i) text[i] = static_cast<uint8_t>(line[i % (sizeof line - 1)]);
    return text;
}

// Plain blocking write() of the bytes in 64 KiB blocks; bytes per second.
double raw_rate(const std::vector<uint8_t>& text) {
    uint16_t port = 0;
    int l = listen_loopback(port);
    Sink sink(l);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    auto start = Clock::now();
    for (size_t off = 0; off < text.size();) {
        ssize_t n = write(s, text.data() + off, std::min<size_t>(65536, text.size() - off));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    sink.wait_for(text.size());
    double t = seconds_since(start);
    close(s);
    close(l);
    return text.size() / t;
}

// The door's way: offer each byte until taken, checking status after a
// refusal; drain at the end. Bytes per second, and the refusals seen.
double driver_rate(const std::vector<uint8_t>& text, size_t& refusals) {
    uint16_t port = 0;
    int l = listen_loopback(port);
    Sink sink(l);
    double rate = 0;
    {
        Line line(port);
        if (line.call(0x04).x.ax != 0x1954) return 0;
        refusals = 0;
        auto start = Clock::now();
        for (uint8_t byte : text) {
            while (line.call(0x0B, byte).x.ax == 0) {
                ++refusals;
                line.call(0x03);
            }
        }
        while (!(line.call(0x03).h.ah & 0x40)) {
        }
        sink.wait_for(text.size());
        rate = text.size() / seconds_since(start);
        line.driver.close_all(1000);
    }
    close(l);
    return rate;
}

// CPU used by five seconds of idle waiting with a status request per pass.
double idle_cpu_share(double& seconds, long& passes) {
    uint16_t port = 0;
    int l = listen_loopback(port);
    Sink sink(l);
    double share = 0;
    {
        Line line(port);
        if (line.call(0x04).x.ax != 0x1954) return -1;
        passes = 0;
        double cpu0 = cpu_seconds();
        auto start = Clock::now();
        while ((seconds = seconds_since(start)) < 5.0) {
            line.idle(20);
            line.call(0x03);
            ++passes;
        }
        share = (cpu_seconds() - cpu0) / seconds;
        line.driver.close_all(100);
    }
    close(l);
    return share;
}

}  // namespace

int main() {
    bench::print_build("bench_serial");
    std::vector<uint8_t> text = page_text();
    double raw = raw_rate(text);
    size_t refusals = 0;
    double via = driver_rate(text, refusals);
    std::printf("output, %zu MiB to loopback TCP:\n", kBytes >> 20);
    std::printf("  plain write() loop, 64 KiB blocks : %9.1f MB/s\n", raw / 1e6);
    std::printf(
        "  int 14h 0Bh per byte (door's way) : %9.1f MB/s  (%.1f ns per byte, %zu refusals)\n",
        via / 1e6, 1e9 / via, refusals);
    std::printf("  ratio driver / plain write        : %9.3f  (target >= 0.5)\n", via / raw);

    double seconds = 0;
    long passes = 0;
    double share = idle_cpu_share(seconds, passes);
    std::printf("idle, idle wait (20 ms) + 03h for %.1f s (%ld passes):\n", seconds, passes);
    std::printf("  CPU: %.3f%% of one core  (target < 1%%)\n", share * 100);
    return 0;
}
