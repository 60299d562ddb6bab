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
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Clock;
using bench::cpu_seconds;
using bench::seconds_since;

constexpr size_t kBytes = 32u << 20;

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

std::vector<uint8_t> page_text() {
    std::vector<uint8_t> text(kBytes);
    const char line[] =
        "\x1b[1;33mNews of the day:\x1b[0m the quick brown fox jumps over the lazy dog\n\r";
    for (size_t i = 0; i < kBytes; ++i) text[i] = static_cast<uint8_t>(line[i % (sizeof line - 1)]);
    return text;
}

// Plain blocking write() of the bytes in 64 KiB blocks; bytes per second.
double raw_rate(const std::vector<uint8_t>& text) {
    bench::Sink sink;
    int s = bench::connect_loopback(sink.port);
    auto start = Clock::now();
    bench::write_all(s, text);
    sink.wait_for(text.size());
    double t = seconds_since(start);
    close(s);
    return text.size() / t;
}

// The door's way: offer each byte until taken, checking status after a
// refusal; drain at the end. Bytes per second, and the refusals seen.
double driver_rate(const std::vector<uint8_t>& text, size_t& refusals) {
    bench::Sink sink;
    double rate = 0;
    {
        Line line(sink.port);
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
    return rate;
}

// CPU used by five seconds of idle waiting with a status request per pass.
double idle_cpu_share(double& seconds, long& passes) {
    bench::Sink sink;
    double share = 0;
    {
        Line line(sink.port);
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
