// bench_printm.cpp - the door's output engine on the PC of a remote ANSI
// run (printed, never judged).
//
//  1. Throughput: PRINTM of a 64 KB colour ANSI page (line ends as a text
//     file read gives them) on both sides: the console's model and its
//     ncurses display on a pty, and the caller on loopback TCP, until the
//     caller has the last byte; next to one plain write() of the same bytes
//     to a loopback socket in the same run.
//  2. A 4 KB page: from the call of PRINTM to its last byte read by the
//     caller, who then presses a key, which the door reads with INKEY as
//     its menu and viewer do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "state.h"
#include "terminal/terminal.h"
#include "timer/timer.h"

namespace {

constexpr size_t kBig = 64 * 1024;
constexpr size_t kPage = 4 * 1024;
constexpr int kSamples = 30;
constexpr int kPages = 300;

// The door's state in a remote ANSI run, its call timer started now.
void remote_ansi_run() {
    baud = 38400;
    commport = 0;
    graphics = 1;
    timelimit = 600;
    rg.h.ah = 0x2C;
    int86(0x21, &rg, &rg);
    starter = {rg.h.ch, rg.h.cl, rg.h.dh, rg.h.dl};
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What one PRINTM of `text` sends the caller, with the door's own drain.
size_t sent_by(bench::RemotePc& pc, const std::string& text) {
    size_t before = pc.caller.got.load();
    PRINTM(text.c_str());
    FOSSIL(8, 0);
    // The drain has seen the line empty: everything is with the caller;
    // give its reader a moment to count it.
    size_t got = 0;
    for (int i = 0; i < 100 && got != pc.caller.got.load(); ++i) {
        got = pc.caller.got.load();
        usleep(2000);
    }
    return pc.caller.got.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string big = text_of(bench::ansi_page(kBig, true));
    const std::string page = text_of(bench::ansi_page(kPage, true));
    if (argc == 3 && std::strcmp(argv[1], "--passes") == 0) {
        bench::RemotePc pc;
        remote_ansi_run();
        for (int i = std::atoi(argv[2]); i > 0; --i) PRINTM(big.c_str());
        FOSSIL(8, 0);
        return 0;
    }
    bench::print_build("bench_printm");

    std::vector<double> plain;
    {
        bench::Sink sink;
        int s = bench::connect_loopback(sink.port);
        std::vector<uint8_t> bytes(big.begin(), big.end());
        for (int i = 0; i < kSamples; ++i) {
            auto start = bench::Clock::now();
            bench::write_all(s, bytes);
            sink.wait_for((i + 1) * bytes.size());
            plain.push_back(bench::seconds_since(start) * 1e9 / bytes.size());
        }
        close(s);
    }

    std::vector<double> printm, latency;
    size_t big_sends = 0;
    {
        bench::RemotePc pc;
        remote_ansi_run();
        big_sends = sent_by(pc, big);
        for (int i = 0; i < kSamples; ++i) {
            size_t target = pc.caller.got.load() + big_sends;
            auto start = bench::Clock::now();
            PRINTM(big.c_str());
            pc.settle(target);
            printm.push_back(bench::seconds_since(start) * 1e9 / big.size());
        }

        size_t page_sends = sent_by(pc, page);
        for (int i = 0; i < kPages; ++i) {
            pc.caller.answer_at = pc.caller.got.load() + page_sends;
            auto start = bench::Clock::now();
            PRINTM(page.c_str());
            while (INKEY() != 'k') {
            }
            latency.push_back(
                std::chrono::duration<double>(pc.caller.last_arrival() - start).count() * 1e3);
        }
    }

    bench::Spread p = bench::spread(plain), m = bench::spread(printm);
    std::printf("PRINTM of a %zu KB colour ANSI page, remote run, both sides, %d samples:\n",
                kBig / 1024, kSamples);
    std::printf("  (the caller is sent %zu bytes for its %zu)\n", big_sends, big.size());
    std::printf("  one plain write() to loopback TCP %8.2f / %8.2f ns a byte (min / median)\n",
                p.min, p.median);
    std::printf(
        "  PRINTM                            %8.2f / %8.2f ns a byte, %.1f MB/s at the median\n",
        m.min, m.median, 1e3 / m.median);
    std::sort(latency.begin(), latency.end());
    std::printf("a %zu KB page, from PRINTM to its last byte at the caller, %d pages:\n",
                kPage / 1024, kPages);
    std::printf("  median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
                latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());
    return 0;
}
