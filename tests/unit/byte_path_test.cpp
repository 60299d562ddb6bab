// The door prints control codes one byte at a time (display output,
// transmit-no-wait and a cursor read for every byte) and other text in runs
// (display output of a run up to a change of the cursor's row, the run to
// the driver as a block, one cursor read). Those calls take short ways
// through the PC (a printable byte goes straight onto the screen, a byte
// straight into the transmit ring). They must give exactly what the general
// ways give: the screen the ANSI driver makes of the same bytes however they
// are split, every byte to the caller in order, and headless the same text
// of the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/console/ansisys.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen.h"
#include "platform/console/transcript.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"
#include "support/serial_fake.h"
#include "support/simulated_clock.h"

namespace {

using pc::console::Screen;

// Printable text, CP437 line art, every kind of control, and escape
// sequences of every kind: colours, cursor moves and saves, erasing, line
// wrap off and on, swallowed ones, one cut short by CAN and one ended by a
// high byte. Long lines wrap (or not) and the screen scrolls.
std::string mixed_text() {
    std::string block =
        "Plain text, then art \xc9\xcd\xcd\xbb\r\n"
        "\x1b[1;33mYellow\x1b[0m \x1b[44;37mwhite on blue\x1b[0m\r\n"
        "tab\there bs\b\bX bel\a soh\x01 del\x7f end\r\n"
        "\x1b[5C\x1b[2Aup\x1b[10;70Hat 10;70 past the edge of the row\r\n"
        "\x1b[s\x1b[1;1Hcorner\x1b[u\x1b[Kerased to the end\r\n"
        "\x1b[?7l" +
        std::string(100, 'n') + "\r\n\x1b[?7h" + std::string(100, 'w') +
        "\r\n"
        "\x1b[5n\x1b[?25h\x1b(B\x1b[3\x18X\x1b[3\xb0 \x1b[;7m\x1b[=7l\x1b[7mrev\x1b[m\n"
        "line feed alone\nand a carriage return alone\rover\r\n";
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += block;
        if (i == 3) text += "\x1b[2J";
    }
    return text;
}

// Cells and cursor of a screen as one comparable string.
std::string picture(const Screen& s) {
    std::string p;
    for (int r = 0; r < pc::console::kRows; ++r)
        for (int c = 0; c < pc::console::kCols; ++c) {
            p += static_cast<char>(s.at(r, c).ch);
            p += static_cast<char>(s.at(r, c).attr);
        }
    return p + "@" + std::to_string(s.row()) + "," + std::to_string(s.col());
}

// Where the console's picture goes: the sysop's terminal (a pty, with the
// display running), the model alone, or a transcript (headless).
enum class Side { terminal, model, transcript };

// The door's side of one PC: console, a scripted caller and a simulated
// clock.
class BytePath : public testing::TestWithParam<Side> {
  protected:
    void SetUp() override {
        if (GetParam() == Side::transcript) {
            char path[] = "/tmp/byte_path_transcript_XXXXXX";
            slave_ = mkstemp(path);
            ASSERT_GE(slave_, 0);
            unlink(path);
        }
        if (GetParam() == Side::terminal) {
            const char* term = std::getenv("TERM");
            if (term) old_term_ = term;
            setenv("TERM", "xterm-256color", 1);
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
            drain_ = std::thread([this] {
                char buf[4096];
                std::string start;
                for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
                    if (start.size() < 4096) start.append(buf, static_cast<size_t>(n));
                    if (start.find("\x1b[?1049h") != std::string::npos) drawing_ = true;
                }
            });
        }
        const pc::console::DisplayKind kinds[] = {pc::console::DisplayKind::terminal,
                                                  pc::console::DisplayKind::none,
                                                  pc::console::DisplayKind::transcript};
        console_ =
            std::make_unique<pc::console::Console>(kinds[static_cast<int>(GetParam())], slave_);
        script_.ring_size = 64;  // the ring wraps and fills again and again
        pc::serial::FakeEvent refuse;
        refuse.kind = pc::serial::FakeEvent::Kind::refuse;
        refuse.after_sent = "Yellow";
        refuse.count = 3;
        script_.events.push_back(refuse);
        driver_ = std::make_unique<pc::serial::Driver>(
            [](int) { return std::string("fake"); },
            [this](int, std::string_view, std::string&) {
                return pc::serial::make_fake(script_, caller_,
                                             [this] { return clock_.seconds_since_boot(); });
            },
            [this](int ms) { machine_.idle(ms); }, [](std::string_view) {}, clock_);
        machine_.clock = &clock_;
        machine_.console = console_.get();
        machine_.keyboard = &keys_;
        machine_.serial = driver_.get();
        pc::install(&machine_);
        REGS r{};
        r.x.ax = 0x4401;  // raw console: the display starts
        r.x.bx = 1;
        r.h.dl = 0xF3;
        int86(0x21, &r, &r);
        r = REGS{};
        r.h.ah = 0x04;
        ASSERT_EQ(int86(0x14, &r, &r), 0x1954);
    }
    void TearDown() override {
        console_.reset();  // the console's own descriptors on the pty close too
        if (slave_ >= 0) close(slave_);
        if (drain_.joinable()) drain_.join();
        if (master_ >= 0) close(master_);
        if (GetParam() != Side::terminal) return;
        if (old_term_) {
            setenv("TERM", old_term_->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }

    // One byte as the door prints it: to the console, offered to the driver
    // until taken (a status request after each refusal), then the cursor
    // read. Returns the cursor as "row,column".
    std::string print(uint8_t c) {
        REGS r{};
        r.h.ah = 0x02;
        r.h.dl = c;
        EXPECT_EQ(int86(0x21, &r, &r) & 0xFF, c);
        for (;;) {
            r.h.ah = 0x0B;
            r.h.al = c;
            r.x.dx = 0;
            if (int86(0x14, &r, &r) == 1) break;
            r.h.ah = 0x03;
            int86(0x14, &r, &r);
        }
        r.h.ah = 0x03;
        r.h.bh = 0;
        int86(0x10, &r, &r);
        return std::to_string(r.h.dh) + "," + std::to_string(r.h.dl);
    }

    // The cursor as the door reads it (int 10h AH=03h), "row,column".
    std::string cursor() {
        REGS r{};
        r.h.ah = 0x03;
        r.h.bh = 0;
        int86(0x10, &r, &r);
        return std::to_string(r.h.dh) + "," + std::to_string(r.h.dl);
    }

    // Waits until the driver has sent everything, as the door's drain does.
    void drain() {
        REGS r{};
        do {
            r.h.ah = 0x03;
            r.x.dx = 0;
            int86(0x14, &r, &r);
        } while (!(r.h.ah & 0x40));
    }

    // Everything the caller should have and, headless, the console's text:
    // what the transcript makes of the same bytes in one piece.
    void expect_sent_and_shown(const std::string& text) {
        drain();
        EXPECT_EQ(caller_->sent, text);
        if (GetParam() == Side::transcript) {
            console_->flush();
            std::string shown(1 << 20, '\0');
            ssize_t n = pread(slave_, shown.data(), shown.size(), 0);
            ASSERT_GT(n, 0);
            shown.resize(static_cast<size_t>(n));
            pc::console::TextFilter filter;
            std::string want;
            filter.feed({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, want);
            EXPECT_EQ(shown, want);
        }
        if (GetParam() == Side::terminal) {
            for (int i = 0; i < 200 && !drawing_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(drawing_) << "the display never ran: the short way was not taken";
        }
    }

    std::optional<std::string> old_term_;
    int master_ = -1, slave_ = -1;
    std::thread drain_;
    std::atomic<bool> drawing_{false};  // the display took the terminal over
    pc::Machine machine_;
    pc::SimulatedClock clock_{{12, 0, 0, 0}};
    std::unique_ptr<pc::console::Console> console_;
    pc::console::NoKeyboard keys_;
    pc::serial::FakeScript script_;
    std::shared_ptr<pc::serial::FakeCapture> caller_ = std::make_shared<pc::serial::FakeCapture>();
    std::unique_ptr<pc::serial::Driver> driver_;
};

// The reference takes the text in pieces of 2 to 7 bytes through the ANSI
// driver's general way (so every sequence is split somewhere); after each
// piece the door's byte-by-byte screen must be the same, and so must the
// cursor the door reads.
TEST_P(BytePath, ByteByByteGivesTheScreensAndBytesOfTheGeneralWay) {
    const std::string text = mixed_text();
    Screen reference;
    pc::console::AnsiSys ansi(reference);
    size_t done = 0;
    for (size_t piece = 2; done < text.size(); piece = piece == 7 ? 2 : piece + 1) {
        size_t n = std::min(piece, text.size() - done);
        ansi.write({reinterpret_cast<const uint8_t*>(text.data()) + done, n});
        std::string cursor;
        for (size_t i = done; i < done + n; ++i) cursor = print(static_cast<uint8_t>(text[i]));
        done += n;
        ASSERT_EQ(picture(console_->screen()), picture(reference)) << "after byte " << done;
        ASSERT_EQ(cursor, std::to_string(reference.row()) + "," + std::to_string(reference.col()));
    }
    expect_sent_and_shown(text);
}

// Runs of any bytes (control codes too, though the door sends those alone):
// each run ends at the byte after which the cursor is on another row, or at
// the text's end, and until then the row is the one the run started on, so
// a look at the cursor after the run sees what one after every byte would.
// The block goes to the driver until taken, a status request after each
// refusal.
TEST_P(BytePath, RunsGiveWhatByteByByteGives) {
    const std::string text = mixed_text();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    Screen reference;
    pc::console::AnsiSys ansi(reference);
    size_t done = 0, runs = 0;
    while (done < text.size()) {
        const int row = console_->screen().row();
        const size_t n = dos_display_run(bytes + done, text.size() - done);
        ASSERT_GE(n, 1u);
        ++runs;
        for (size_t i = done; i < done + n; ++i) {
            ansi.write({bytes + i, 1});
            if (i + 1 < done + n) {
                ASSERT_EQ(reference.row(), row) << "at byte " << i;
            }
        }
        if (done + n < text.size()) {
            ASSERT_NE(reference.row(), row) << "a run cut short";
        }
        for (size_t sent = 0; sent < n;) {
            size_t took = fossil_write_block(0, bytes + done + sent, n - sent);
            if (took == 0) {
                REGS r{};
                r.h.ah = 0x03;
                int86(0x14, &r, &r);
            }
            sent += took;
        }
        done += n;
        ASSERT_EQ(picture(console_->screen()), picture(reference)) << "after byte " << done;
        ASSERT_EQ(cursor(),
                  std::to_string(reference.row()) + "," + std::to_string(reference.col()));
    }
    EXPECT_LT(runs, text.size() / 4);  // runs, not bytes
    expect_sent_and_shown(text);
}

std::string side_name(const testing::TestParamInfo<Side>& p) {
    const char* names[] = {"Tty", "Model", "Headless"};
    return names[static_cast<int>(p.param)];
}

INSTANTIATE_TEST_SUITE_P(Display, BytePath,
                         testing::Values(Side::terminal, Side::model, Side::transcript), side_name);

}  // namespace
