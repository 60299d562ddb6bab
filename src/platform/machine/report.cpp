// report.cpp - the sysop's reports on standard error.
#include "platform/machine/report.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform/charset/cp437.h"
#include "platform/console/console.h"
#include "platform/console/fd_output.h"
#include "platform/host/terminal_mode.h"
#include "platform/machine/dos.h"
#include "platform/machine/machine.h"
#include "platform/machine/seat.h"
#include "platform/machine/sysop_log.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace pc {

namespace {

// Reports of one run are a handful of lines; a runaway keeps its first ones,
// which name the first fault.
constexpr size_t kHeldLimit = 16 * 1024;

// One line to the system log, under the ident "gazetron" with the node.
void to_system_log(std::string_view line) {
    static bool opened = false;
    if (!opened) {
        openlog("gazetron", LOG_PID, LOG_USER);
        opened = true;
    }
    constexpr std::string_view prefix = "gazetron: ";
    if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    syslog(LOG_NOTICE, "node %d: %.*s", machine().node, static_cast<int>(line.size()), line.data());
}

// Length of the valid UTF-8 character at s (not a C1 control), or 0; the
// character goes to `cp`.
size_t utf8_length(std::string_view s, uint32_t& cp) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t b = byte(0);
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = n == 2 ? (b & 0x1F) << 6 | (byte(1) & 0x3F)
         : n == 3
             ? (b & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)
             : (b & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    bool bad = overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0;
    return bad ? 0 : n;
}

// Like the console, a report never waits long for a log nobody reads.
void write_now(int fd, std::string_view text) {
    static console::FdOutput out(fd);
    out.buffer().append(text);
    out.flush();
}

}  // namespace

bool stderr_is_callers_line() {
    if (machine_installed() && machine().seated) return machine().stderr_callers;
    // Before the seat: what the sysop's settings alone make the caller's.
    return decide_seating(SEAT_LOCAL, 0, -1).callers[2];
}

int report_descriptor() {
    if (!machine_installed()) return STDERR_FILENO;
    const Machine& m = machine();
    // The console's transcript went to GAZETRON_LOG: the lines go with it.
    if (m.sysop_lines_in_console) return -1;
    if (m.sysop_syslog) return kSystemLog;
    return m.stderr_callers ? -1 : STDERR_FILENO;
}

std::string report_line(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line = "gazetron: ";
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b >= 0x80) {
            uint32_t cp = 0;
            size_t n = utf8_length(text.substr(i), cp);
            if (n > 0) {
                line.append(text.substr(i, n));
                i += n;
                continue;
            }
            charset::append_cp437_utf8(line, b);
        } else {
            line.push_back(b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b));
        }
        ++i;
    }
    line.push_back('\n');
    return line;
}

std::string report_in_ascii(std::string_view line) {
    return charset::ascii_look_alikes(line);
}

void report(std::string_view line) {
    if (!machine_installed()) {
        write_now(STDERR_FILENO, line);
        return;
    }
    Machine& m = machine();
    if (m.report) {
        m.report(line);
        return;
    }
    if (m.seat && !m.seated) {
        if (m.pending_reports.size() + line.size() <= kHeldLimit) m.pending_reports.append(line);
        return;
    }
    // The sysop's terminal takes what the console's locale says it takes.
    std::string ascii;
    if (m.console->charset() == charset::Charset::ascii) {
        ascii = report_in_ascii(line);
        line = ascii;
    }
    int fd = report_descriptor();
    if (fd == kSystemLog) {
        to_system_log(line);
        return;
    }
    if (fd < 0) {
        // In the console's transcript too the report starts a line of its
        // own, not after a prompt the door left open.
        if (m.console->line_open()) stdout_write("\n", 1);
        stdout_write(line.data(), line.size());
        return;
    }
    if (m.console->drawn_on(fd)) {
        if (m.held_reports.size() + line.size() <= kHeldLimit) m.held_reports.append(line);
        return;
    }
    // What the console has written to the same place comes first, and the
    // report starts a line of its own.
    m.console->flush();
    if (m.console->line_open_on(fd)) write_now(fd, "\n");
    write_now(fd, line);
}

void release_pending_reports() {
    if (!machine_installed()) return;
    std::string lines;
    lines.swap(machine().pending_reports);
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end + 1;
        report(std::string_view(lines).substr(at, end - at));
        at = end;
    }
}

void release_held_reports() {
    if (!machine_installed() || machine().held_reports.empty()) return;
    std::string lines;
    lines.swap(machine().held_reports);
    int fd = report_descriptor();
    if (fd >= 0) write_now(fd, lines);
}

}  // namespace pc

int dos_report(const char* format, ...) {
    // Room for a path as long as the host takes, and the words around it.
    char text[2 * MAXPATH];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return n;
    std::string line = pc::report_line(text);
    pc::report(line);
    return static_cast<int>(line.size());
}
