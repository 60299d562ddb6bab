// boot.cpp - the real PC of the program.
#include "platform/machine/boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/attach/attach_server.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/sysop_charset.h"
#include "platform/host/clock.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_mode.h"
#include "platform/machine/dos.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/machine/report.h"
#include "platform/machine/seat.h"
#include "platform/machine/sysop_log.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

namespace pc {

namespace {

// The console socket's path: `--console PATH` (or `--console=PATH`) in front
// of the door's own arguments, which is taken out of them, else
// GAZETRON_CONSOLE. The door's argument handling never sees the option.
std::string console_option(int& argc, char** argv, std::string& why) {
    std::string path;
    int used = 0;
    if (argc >= 2 && std::strncmp(argv[1], "--console=", 10) == 0) {
        path = argv[1] + 10;
        used = 1;
    } else if (argc >= 2 && std::strcmp(argv[1], "--console") == 0) {
        if (argc >= 3) path = argv[2];
        used = argc >= 3 ? 2 : 1;
    } else if (const char* env = value_or_null(settings().console)) {
        return env;
    }
    if (used > 0 && path.empty()) why = "--console needs the path of the console socket.";
    for (int i = 1; i + used <= argc; ++i) argv[i] = argv[i + used];
    argc -= used;
    return path;
}

// What boot leaves for the seat: the parts whose wiring waits for it.
struct Parts {
    Machine* machine = nullptr;
    console::Console* console = nullptr;
    console::TerminalKeyboard* terminal_keys = nullptr;
    serial::Driver* driver = nullptr;
    std::string console_path, console_why;
};
Parts parts;

// Standard error a terminal or a regular file: nothing a BBS could pass on
// to the caller.
bool sysops_own(const Seating& s) {
    return s.terminal(STDERR_FILENO) ||
           (s.ids[STDERR_FILENO].open && S_ISREG(s.ids[STDERR_FILENO].file.st_mode));
}

UniqueFd open_null() {
    return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// Wires the console, the keyboard, the sysop's lines and the console socket
// to where the caller is not (seat.h); called once, by fossil_seat, or at
// an end that comes first.
int seat_real(int how, int port, int handle, int node) {
    Machine& m = *parts.machine;
    console::Console& cons = *parts.console;
    if (m.seated) return 0;
    Seating s = decide_seating(how, port, handle);
    m.node = node;
    const bool caller_in = s.callers[0], caller_out = s.callers[1], caller_err = s.callers[2];
    if (!s.link.empty()) parts.driver->assign(port, s.link);

    // The picture: on standard output's terminal, else a transcript there.
    // With the caller on standard output it goes to standard error only
    // when that is a terminal or a file, never into a BBS's pipe or socket
    // (a BBS may show what it reads there to the caller); GAZETRON_LOG takes
    // a transcript instead; else nowhere.
    const char* logname = value_or_null(settings().log);
    const bool log_set = logname != nullptr && *logname != '\0';
    const bool to_syslog = log_set && std::strcmp(logname, "syslog") == 0;
    int out = STDOUT_FILENO;
    console::DisplayKind kind = console::DisplayKind::transcript;
    if (caller_out)
        out = !caller_err && sysops_own(s) ? STDERR_FILENO : -1;
    else if (s.terminal(STDOUT_FILENO))
        kind = console::DisplayKind::terminal;
    std::string log_why;
    // The display keeps the descriptor it is given for the rest of the run.
    UniqueFd log;
    if (kind == console::DisplayKind::transcript && log_set && !to_syslog) {
        log = open_sysop_log(log_why);
        out = log.get();
        m.sysop_lines_in_console = true;
    }
    if (out < 0) {
        log = open_null();
        out = log.get();
    }
    // The identity of standard output or error holds for the console: a
    // descriptor the display or the keyboard gets is none of the caller's,
    // and only those are pointed elsewhere below.
    const FileIdentity* out_known = out >= 0 && out <= 2 ? &s.ids[out] : nullptr;
    cons.retarget(kind, out, out_known);
    const int kept = log.release();
    m.stderr_callers = caller_err;
    m.sysop_syslog = to_syslog || (caller_err && !log_set);

    // The sysop's keys come from standard input when it is a terminal, also
    // while the picture goes elsewhere (`gazetron node1/ | tee log`); not
    // for a job in the terminal's background (`gazetron node1/ >log &`),
    // which the terminal would stop at the first read; never when it is the
    // caller's line.
    bool local_keys = s.terminal(STDIN_FILENO) && !caller_in && !background_of(STDIN_FILENO);
    if (local_keys) {
        cons.set_key_terminal(STDIN_FILENO, &s.ids[STDIN_FILENO]);
        m.keyboard = parts.terminal_keys;
    }
    m.sysop_input = caller_in ? -1 : STDIN_FILENO;
    m.sysop_output = !caller_out ? STDOUT_FILENO : caller_err ? out : STDERR_FILENO;

    // Standard output or error that is the caller's line but not the drop
    // file's link itself would give the caller what the door's programs (the
    // completion program, a shell) write there: they get the log instead,
    // or nothing.
    serial::PortSetting link;
    std::string ignored;
    bool linked = !s.link.empty() && serial::parse_setting(s.link, link, ignored);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // The sysop's own settings are taken as they are.
        if (!linked || !s.callers[fd]) continue;
        if (link.kind == serial::PortSetting::Kind::stdio && fd == STDOUT_FILENO) continue;
        if (link.kind == serial::PortSetting::Kind::fd && link.fd == fd) continue;
        UniqueFd null = kept >= 0 ? UniqueFd() : open_null();
        int sink = kept >= 0 ? kept : null.get();
        if (sink >= 0) ::dup2(sink, fd);
    }

    // The sysop's console socket: a run goes on without it when it cannot
    // be had, since the caller is waiting either way.
    std::string why = parts.console_why;
    if (!parts.console_path.empty()) {
        static attach::AttachServer server(cons, *m.keyboard, *m.clock);
        // The socket's file must go with the door, whatever ends it: the
        // handlers are in place before the file is made.
        outside_changed();
        if (server.listen(parts.console_path, why)) {
            m.keyboard = &server;
            m.attached = &server;
            cons.set_mirror(&server);
        }
    }
    m.seated = true;
    if (!why.empty()) {
        // One line for the sysop like every other failure: "cannot listen
        // on the console socket PATH: reason; this run has ...". It is the
        // start's own, so it comes before what the door said meanwhile.
        if (why.back() == '.') why.pop_back();
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        dos_report("%s; this run has no console socket", why.c_str());
    }
    release_pending_reports();
    if (!log_why.empty()) {
        // Said where reports went before: the log named could not take it.
        m.sysop_lines_in_console = false;
        dos_report("%s", log_why.c_str());
        m.sysop_lines_in_console = true;
    }
    if (s.result < 0) dos_report("%s", s.why.c_str());
    return s.result;
}

}  // namespace

void boot_real(int& argc, char** argv) {
    hold_standard_descriptors();
    // The door's settings, once, for every part.
    install_settings(read_settings(environ));
    static Machine m;
    Clock& clock = system_clock();

    // Where the picture goes is known once the drop file has told where the
    // caller is (seat_real): until then it is held.
    const console::CharsetChoice charset = console::charset_from_environment();
    static console::Console cons(console::DisplayKind::held, -1, clock, charset.charset);
    cons.on_release(release_held_reports);
    cons.on_note([](std::string_view line) { report(report_line(line)); });
    if (!charset.note.empty()) cons.note(charset.note);
    static console::NoKeyboard no_keys;
    static console::TerminalKeyboard terminal_keys(STDIN_FILENO, cons, clock);

    static serial::Driver driver(
        serial::environment_settings(), serial::real_backends(), [](int ms) { machine().idle(ms); },
        [](std::string_view line) {
            stdout_write(line.data(), line.size());
            stdout_write("\n", 1);
        },
        clock);
    driver.set_report([](std::string_view line) {
        dos_report("%.*s", static_cast<int>(line.size()), line.data());
    });

    m.clock = &clock;
    m.console = &cons;
    m.keyboard = &no_keys;
    m.serial = &driver;
    m.sysop_input = -1;
    m.key_check_interval = kKeyCheckInterval;
    parts.machine = &m;
    parts.console = &cons;
    parts.terminal_keys = &terminal_keys;
    parts.driver = &driver;
    parts.console_path = console_option(argc, argv, parts.console_why);
    m.seat = seat_real;
    install(&m);
    install_signal_handlers();
}

}  // namespace pc
