// bench_bytepath.cpp - the cost of one byte of door output through the PC
// (printed, never judged).
//
// The door writes a text one byte at a time with three interrupt calls:
// display output (int 21h 02h) to the local console, transmit-no-wait
// (int 14h 0Bh, with a status request after a refusal, as the door's
// carrier check makes) to the caller, and a cursor read (int 10h 03h) to
// keep the cursor off the status row. This measures each call alone and the
// three together over a 64 KB colour ANSI page, on the PC of a remote run
// (the console drawn by ncurses on a pty, the caller on loopback TCP), next
// to one plain write() of the same bytes to a loopback socket in the same
// run. Then it types keys and Ctrl-Break into the sysop's terminal during
// continuous output and tells how long they took to be noticed; and, when
// valgrind is installed, how many instructions the three calls take a byte.
//
// bench_bytepath --passes N only runs the three calls over the page N times
// (what callgrind counts).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_util.h"

namespace {

constexpr size_t kPage = 64 * 1024;
constexpr int kSamples = 30;

REGS r;

void display(uint8_t c) {
    r.h.ah = 0x02;
    r.h.dl = c;
    int86(0x21, &r, &r);
}

// Offers the byte until the driver takes it; a refusal is followed by a
// status request, as the door's carrier check makes.
size_t sent = 0, refusals = 0;
void transmit(uint8_t c) {
    for (;;) {
        r.h.ah = 0x0B;
        r.h.al = c;
        r.x.dx = 0;
        int86(0x14, &r, &r);
        if (r.h.al != 0) break;
        ++refusals;
        r.h.ah = 0x03;
        r.x.dx = 0;
        int86(0x14, &r, &r);
    }
    ++sent;
}

void cursor() {
    r.h.ah = 0x03;
    r.h.bh = 0;
    int86(0x10, &r, &r);
}

void all_three(uint8_t c) {
    display(c);
    transmit(c);
    cursor();
}

// Nanoseconds a byte for one pass of `each` over the page, until the caller
// has it all and the display has drawn it.
template <typename F>
double pass_ns(bench::RemotePc& pc, const std::vector<uint8_t>& page, F each) {
    auto start = bench::Clock::now();
    for (uint8_t c : page) each(c);
    pc.settle(sent);
    return bench::seconds_since(start) * 1e9 / page.size();
}

template <typename F>
bench::Spread samples(bench::RemotePc& pc, const std::vector<uint8_t>& page, F each) {
    std::vector<double> ns;
    for (int i = 0; i < kSamples; ++i) ns.push_back(pass_ns(pc, page, each));
    return bench::spread(ns);
}

// One plain write() of the page to a loopback socket, until all has arrived.
bench::Spread plain_write(const std::vector<uint8_t>& page) {
    bench::Sink sink;
    int s = bench::connect_loopback(sink.port);
    std::vector<double> ns;
    for (int i = 0; i < kSamples; ++i) {
        auto start = bench::Clock::now();
        bench::write_all(s, page);
        sink.wait_for((i + 1) * page.size());
        ns.push_back(bench::seconds_since(start) * 1e9 / page.size());
    }
    close(s);
    return bench::spread(ns);
}

std::vector<double> break_latencies;
bench::Clock::time_point typed_at;
int on_break() {
    break_latencies.push_back(bench::seconds_since(typed_at) * 1e3);
    return 1;  // carry on
}

// Types 20 keys and Ctrl-Breaks into the sysop's terminal at random moments
// of continuous output; milliseconds until each was noticed.
void typing(bench::RemotePc& pc, const std::vector<uint8_t>& page) {
    ctrlbrk(on_break);
    std::vector<double> key_latencies;
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        bool brk = i % 2 == 1;
        auto due = bench::Clock::now() + std::chrono::microseconds(2000 + rng() % 8000);
        bool typed = false;
        size_t breaks = break_latencies.size();
        for (size_t at = 0;; at = (at + 1) % page.size()) {
            all_three(page[at]);
            if ((at & 63) != 0) continue;
            if (!typed && bench::Clock::now() >= due) {
                typed_at = bench::Clock::now();
                char c = brk ? 3 : 'k';
                if (write(pc.pty.master, &c, 1) != 1) return;
                typed = true;
            }
            if (!typed) continue;
            if (!brk && !pc.machine.keys.empty()) {
                key_latencies.push_back(bench::seconds_since(typed_at) * 1e3);
                pc.machine.keys.clear();
                break;
            }
            if (brk && break_latencies.size() > breaks) break;
            if (bench::seconds_since(typed_at) > 1.0) {
                std::printf("  a %s typed was not noticed within 1 s\n",
                            brk ? "Ctrl-Break" : "key");
                break;
            }
        }
    }
    pc.settle(sent);
    auto k = bench::spread(key_latencies), b = bench::spread(break_latencies);
    auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    std::printf("typing during continuous output (ms until noticed, median / worst):\n");
    std::printf("  key        %6.2f / %6.2f  (%zu keys)\n", k.median, worst(key_latencies),
                key_latencies.size());
    std::printf("  Ctrl-Break %6.2f / %6.2f  (%zu presses)\n", b.median, worst(break_latencies),
                break_latencies.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> page = bench::ansi_page(kPage);
    if (argc == 3 && std::strcmp(argv[1], "--passes") == 0) {
        bench::RemotePc pc;
        for (int i = std::atoi(argv[2]); i > 0; --i)
            for (uint8_t c : page) all_three(c);
        pc.settle(sent);
        return 0;
    }
    bench::print_build("bench_bytepath");
    bench::Spread plain = plain_write(page);
    bench::Spread d, t, c, all;
    {
        bench::RemotePc pc;
        d = samples(pc, page, display);
        t = samples(pc, page, transmit);
        c = samples(pc, page, [](uint8_t) { cursor(); });
        all = samples(pc, page, all_three);
        typing(pc, page);
    }
    std::printf(
        "one byte of output, a %zu KB colour ANSI page, %d samples (ns a byte, min / median):\n",
        kPage / 1024, kSamples);
    std::printf("  one plain write() to loopback TCP %8.2f / %8.2f\n", plain.min, plain.median);
    std::printf("  int 21h 02h alone                 %8.2f / %8.2f\n", d.min, d.median);
    std::printf("  int 14h 0Bh alone                 %8.2f / %8.2f\n", t.min, t.median);
    std::printf("  int 10h 03h alone                 %8.2f / %8.2f\n", c.min, c.median);
    std::printf("  all three                         %8.2f / %8.2f  (%.1f MB/s at the median)\n",
                all.min, all.median, 1e3 / all.median);
    std::printf("  offers the driver refused: %zu\n", refusals);
    // Frames of the display come with time, not bytes, and valgrind runs
    // the program many times slower: its frames are left out of the count.
    const char* frame = "pc::console::Renderer::draw(";
    bench::Instructions one = bench::callgrind_instructions("--passes 1", frame);
    bench::Instructions three = bench::callgrind_instructions("--passes 3", frame);
    if (one.total < 0 || three.total < 0) {
        std::printf("  instructions a byte: valgrind not installed\n");
    } else {
        double outside = double((three.total - three.inside) - (one.total - one.inside));
        std::printf("  instructions a byte, all three (callgrind, display frames apart): %.1f\n",
                    outside / (2.0 * kPage));
    }
    return 0;
}
