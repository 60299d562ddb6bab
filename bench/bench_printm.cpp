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
//  3. Bytes written to the sysop's terminal while the 64 KB page scrolls
//     past, printed line by line as the viewer prints an item: with one
//     frame at the end (a caller who takes everything at once) and with a
//     frame after every line (a caller slow enough that the door waits for
//     room after each line, and every wait draws the display).
//  4. With valgrind, instructions a byte: on the pty with the display's
//     frames left out (they come with time, not bytes), on the pty with a
//     frame after every line, and headless (the console a transcript to
//     /dev/null).
//
// bench_printm --passes N [--headless] [--line-frames] only prints the page
// N times (what callgrind counts).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "door/state.h"
#include "door/terminal/terminal.h"
#include "door/timer/timer.h"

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

// The page as the viewer reads it: one text a line, line end included.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Prints the page line by line, drawing the display after every line when
// `frames` is set.
void print_lines(bench::RemotePc& pc, const std::vector<std::string>& lines, bool frames) {
    for (const std::string& l : lines) {
        PRINTM(l.c_str());
        if (frames) pc.console.flush();
    }
}

// Waits until the pty's reader has had every byte drawn so far.
size_t drawn_settled(bench::RemotePc& pc) {
    size_t drawn = pc.pty.drawn.load();
    for (int quiet = 0; quiet < 5; drawn = pc.pty.drawn.load()) {
        usleep(2000);
        quiet = drawn == pc.pty.drawn.load() ? quiet + 1 : 0;
    }
    return drawn;
}

// Bytes the sysop's terminal is sent while the page scrolls past.
size_t bytes_drawn(const std::vector<std::string>& lines, bool frames) {
    bench::RemotePc pc;
    remote_ansi_run();
    pc.console.flush();
    size_t before = drawn_settled(pc);
    print_lines(pc, lines, frames);
    FOSSIL(8, 0);
    pc.console.flush();
    return drawn_settled(pc) - before;
}

// Nanoseconds a byte of PRINTM over the big page, until the caller has it.
bench::Spread printm_ns(bench::RemotePc& pc, const std::string& big, size_t& sends) {
    remote_ansi_run();
    sends = sent_by(pc, big);
    std::vector<double> ns;
    for (int i = 0; i < kSamples; ++i) {
        size_t target = pc.caller.got.load() + sends;
        auto start = bench::Clock::now();
        PRINTM(big.c_str());
        pc.settle(target);
        ns.push_back(bench::seconds_since(start) * 1e9 / big.size());
    }
    return bench::spread(ns);
}

// Instructions a byte from callgrind runs of one and three passes.
double instructions_a_byte(const std::string& mode, const char* apart) {
    bench::Instructions one = bench::callgrind_instructions("--passes 1" + mode, apart);
    bench::Instructions three = bench::callgrind_instructions("--passes 3" + mode, apart);
    if (one.total < 0 || three.total < 0) return -1;
    return double((three.total - three.inside) - (one.total - one.inside)) / (2.0 * kBig);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string big = text_of(bench::ansi_page(kBig, true));
    const std::string page = text_of(bench::ansi_page(kPage, true));
    const std::vector<std::string> lines = lines_of(big);
    if (argc >= 3 && std::strcmp(argv[1], "--passes") == 0) {
        bool headless = false, line_frames = false;
        for (int i = 3; i < argc; ++i) {
            headless |= std::strcmp(argv[i], "--headless") == 0;
            line_frames |= std::strcmp(argv[i], "--line-frames") == 0;
        }
        bench::RemotePc pc(headless);
        remote_ansi_run();
        for (int i = std::atoi(argv[2]); i > 0; --i) {
            if (line_frames)
                print_lines(pc, lines, true);
            else
                PRINTM(big.c_str());
        }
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

    size_t big_sends = 0, headless_sends = 0;
    std::vector<double> latency;
    bench::Spread m;
    {
        bench::RemotePc pc;
        m = printm_ns(pc, big, big_sends);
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
    bench::Spread h;
    {
        bench::RemotePc pc(true);
        h = printm_ns(pc, big, headless_sends);
    }
    size_t drawn_once = bytes_drawn(lines, false);
    size_t drawn_lines = bytes_drawn(lines, true);

    bench::Spread p = bench::spread(plain);
    std::printf("PRINTM of a %zu KB colour ANSI page, remote run, both sides, %d samples:\n",
                kBig / 1024, kSamples);
    std::printf("  (the caller is sent %zu bytes for its %zu; headless %zu)\n", big_sends,
                big.size(), headless_sends);
    std::printf("  one plain write() to loopback TCP %8.2f / %8.2f ns a byte (min / median)\n",
                p.min, p.median);
    std::printf(
        "  PRINTM, console on a pty          %8.2f / %8.2f ns a byte, %.1f MB/s at the median\n"
        "    (the kit, measured elsewhere: od_disp_str 4.7, od_disp_emu 6.7 ns a byte at the "
        "min)\n",
        m.min, m.median, 1e3 / m.median);
    std::printf(
        "  PRINTM, headless                  %8.2f / %8.2f ns a byte, %.1f MB/s at the median\n"
        "    (the kit, measured elsewhere: od_disp_str 4.8 ns a byte at the min)\n",
        h.min, h.median, 1e3 / h.median);
    std::sort(latency.begin(), latency.end());
    std::printf("a %zu KB page, from PRINTM to its last byte at the caller, %d pages:\n",
                kPage / 1024, kPages);
    std::printf("  median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
                latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());
    std::printf("bytes to the sysop's terminal while the %zu KB page scrolls past (%zu lines):\n",
                kBig / 1024, lines.size());
    std::printf("  one frame at the end      %9zu (%.2f times the page)\n", drawn_once,
                double(drawn_once) / big.size());
    std::printf("  a frame after every line  %9zu (%.2f times the page)\n", drawn_lines,
                double(drawn_lines) / big.size());
    const char* frame = "pc::console::Renderer::draw(";
    double apart = instructions_a_byte("", frame);
    if (apart < 0) {
        std::printf("instructions a byte: valgrind not installed\n");
        return 0;
    }
    double framed = instructions_a_byte(" --line-frames", "no such function");
    double headless = instructions_a_byte(" --headless", "no such function");
    std::printf("instructions a byte of PRINTM, both sides (callgrind):\n");
    std::printf("  console on a pty, display frames apart  %6.1f (goal: at most 80)\n", apart);
    std::printf("  console on a pty, a frame every line    %6.1f\n", framed);
    std::printf("  headless                                %6.1f (goal: at most 90)\n", headless);
    std::printf("  (the kit, measured elsewhere: od_disp_str 78-82, od_disp_emu 105-109)\n");
    return 0;
}
