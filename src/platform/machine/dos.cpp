// dos.cpp - DOS services: interrupt 21h, standard output, sleeping,
// Ctrl-Break, the exit handler and the program end.
#include "platform/machine/dos.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/host/dosname.h"
#include "platform/host/signals.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace pc {

namespace {

constexpr uint8_t kRawBit = 0x20;

// Fetches one key into `k` if the keyboard buffer has one, waiting up to
// `ms` for it when it is empty. A Ctrl-Break typed meanwhile is served.
bool next_key(Machine& m, int ms) {
    if (m.keys.empty() && m.keyboard->pump(m.keys)) request_break();
    if (m.keys.empty() && ms > 0) m.idle(ms);
    return !m.keys.empty();
}

// The program asks for a key again: once it has taken every extended key,
// whatever that key started (a shell, a chat) is over or polls for itself,
// so the keyboards may read the terminal again.
void release_keys(Machine& m) {
    if (m.pending_scan < 0) m.keys.release();
}

// AH=08h: a key without echo; an extended key gives 0, then its scan code.
uint8_t read_key(Machine& m) {
    release_keys(m);
    if (m.pending_scan >= 0) {
        uint8_t scan = static_cast<uint8_t>(m.pending_scan);
        m.pending_scan = -1;
        return scan;
    }
    // A wait for a key still ends the run when it is told to end.
    while (!next_key(m, m.clock->ms_to_next_second())) service_signals();
    Key k = m.keys.pop();
    uint8_t ascii = k & 0xFF;
    if (ascii == 0) m.pending_scan = k >> 8;
    return ascii;
}

// AH=0Bh: is a key waiting? When nothing is there it flushes the display
// and the serial output and sleeps until something can happen: a key, a
// byte from the caller, room to send what is queued, or the next change of
// the clock's second (what a polling door looks at the clock for). So a
// door polling for a key wakes about once a second.
bool key_waiting(Machine& m) {
    release_keys(m);
    if (m.pending_scan >= 0) return true;
    if (!m.keys.empty()) return true;
    if (next_key(m, 0)) return true;
    if (m.serial->input_waiting()) {
        m.console->flush();
        return false;
    }
    return next_key(m, m.clock->ms_to_next_second());
}

// Device words DOS reports: the console (input, output, special, not at its
// end) and the null device.
constexpr uint16_t kConsoleDevice = 0x80D3;
constexpr uint16_t kNulDevice = 0x8084;

// AX=4400h/4401h for handle 1: the raw bit drives the sysop's terminal.
// Handle 0 is the console while the PC has a keyboard (the sysop's terminal
// or console socket), the null device when nobody can type.
void device_info(Machine& m, REGS& r) {
    if (r.x.bx == 0 && r.h.al == 0x00) {
        r.x.cflag = 0;
        r.x.dx = m.keyboard->present() ? kConsoleDevice : kNulDevice;
        return;
    }
    if (r.x.bx != 1) {
        r.x.cflag = 1;
        r.x.ax = 6;  // invalid handle
        return;
    }
    r.x.cflag = 0;
    if (r.h.al == 0x00) {
        r.x.dx = m.stdout_info;
    } else {
        m.stdout_info = static_cast<uint16_t>((m.stdout_info & 0xFF00) | r.h.dl);
        bool raw = (r.h.dl & kRawBit) != 0;
        m.note(raw ? "raw on" : "raw off");
        m.ensure_seated();
        m.console->set_raw(raw);
    }
}

}  // namespace

// Standard output gets CR LF for every line feed, as the DOS console does.
void stdout_write(const char* s, size_t n) {
    Machine& m = machine();
    uint8_t buf[512];
    size_t used = 0;
    for (size_t i = 0; i < n; i++) {
        if (used + 2 > sizeof buf) {
            m.console->write_stdout({buf, used});
            used = 0;
        }
        if (s[i] == '\n') buf[used++] = '\r';
        buf[used++] = static_cast<uint8_t>(s[i]);
    }
    if (used) m.console->write_stdout({buf, used});
}

// Display output comes first: the door calls it for every byte it prints.
int int21(REGS& r) {
    Machine& m = machine();
    if (r.h.ah == 0x02) {
        m.console->display_output(r.h.dl);
        r.h.al = r.h.dl;
        return r.x.ax;
    }
    switch (r.h.ah) {
        case 0x08:
            r.h.al = read_key(m);
            break;
        case 0x0B:
            r.h.al = key_waiting(m) ? 0xFF : 0x00;
            break;
        case 0x0E:
            // Only C: exists; selecting it answers the number of drives.
            r.h.al = 3;
            break;
        case 0x19:
            r.h.al = 2;  // C:
            break;
        case 0x2C: {
            TimeOfDay t = m.clock->time_of_day();
            r.h.ch = t.hour;
            r.h.cl = t.minute;
            r.h.dh = t.second;
            r.h.dl = t.hundredths;
            break;
        }
        case 0x44:
            if (r.h.al == 0x00 || r.h.al == 0x01) device_info(m, r);
            break;
        default:
            break;
    }
    return r.x.ax;
}

}  // namespace pc

using pc::machine;

int directvideo = 1;

int dos_puts(const char* s) {
    pc::service_signals();
    size_t n = std::strlen(s);
    pc::stdout_write(s, n);
    return static_cast<int>(n);
}

int dos_printf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    return dos_puts(buf);
}

void dos_sleep(unsigned seconds) {
    pc::Machine& m = machine();
    m.console->flush();
    auto end = m.clock->now() + std::chrono::seconds(seconds);
    // Each wait lasts to the end unless a key, a byte from the caller or
    // room to send wakes it; the output moves on at each.
    for (;;) {
        pc::service_signals();
        int left = pc::ms_until(m.clock->now(), end);
        if (left <= 0) break;
        m.idle(left);
    }
}

void ctrlbrk(int (*handler)(void)) {
    machine().break_handler = handler;
}

void dos_atexit(void (*handler)(void)) {
    machine().exit_handler = handler;
}

void dos_exit(int code) {
    pc::Machine& m = machine();
    m.exit_code = code;
    if (m.in_exit_handler) {
        // The handler is under way: unwind it and let it finish its steps.
        m.note("exit requested in handler");
        std::longjmp(m.exit_jump, 1);
    }
    if (m.exit_handler != nullptr) {
        m.in_exit_handler = true;
        setjmp(m.exit_jump);
        m.note("exit handler");
        m.exit_handler();
        m.in_exit_handler = false;
    }
    pc::finish(m.exit_code);
}

int dos_getcurdir(int drive, char* directory) {
    if (drive != 0 && drive != 3) return -1;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
    std::string dos = pc::host_to_dos(cwd);
    // DOS gives at most 64 characters, without the leading backslash.
    std::snprintf(directory, 65, "%s", dos.c_str() + (dos.empty() ? 0 : 1));
    pc::Machine& m = machine();
    m.reported_dos = std::string("\\") + directory;
    m.reported_host = cwd;
    return 0;
}

int dos_chdir(const char* directory) {
    const pc::Machine& m = machine();
    std::string host = !m.reported_dos.empty() && m.reported_dos == directory
                           ? m.reported_host
                           : pc::dos_to_host(directory, false);
    return chdir(host.c_str()) == 0 ? 0 : -1;
}
