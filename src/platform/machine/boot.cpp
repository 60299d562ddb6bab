// boot.cpp - the real PC of the program.
#include "platform/machine/boot.h"

#include <fcntl.h>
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
#include "platform/host/signals.h"
#include "platform/host/terminal_mode.h"
#include "platform/machine/dos.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/machine/report.h"
#include "platform/machine/sysop_log.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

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
    } else if (const char* env = std::getenv("GAZETRON_CONSOLE")) {
        return env;
    }
    if (used > 0 && path.empty()) why = "--console needs the path of the console socket.";
    for (int i = 1; i + used <= argc; ++i) argv[i] = argv[i + used];
    argc -= used;
    return path;
}

}  // namespace

void boot_real(int& argc, char** argv) {
    hold_standard_descriptors();
    static Machine m;
    Clock& clock = system_clock();

    // With the connection on standard input and output, the sysop's picture
    // goes to standard error and there is no local keyboard: the caller must
    // never reach the sysop's hot keys.
    bool stdio = serial::stdio_in_environment();
    // A port set to the door's own standard input or output (fd:0, fd:1, or
    // the terminal's device) is the caller's line as well: the same rules.
    bool caller_in = stdio || serial::port_on_descriptor(STDIN_FILENO);
    bool caller_out = stdio || serial::port_on_descriptor(STDOUT_FILENO);
    int out = caller_out ? STDERR_FILENO : STDOUT_FILENO;
    console::DisplayKind kind = caller_out || !isatty(out) ? console::DisplayKind::transcript
                                                           : console::DisplayKind::terminal;
    // A BBS that runs the door on one terminal gives it that terminal for
    // standard error too: the transcript must not reach the caller there.
    // GAZETRON_LOG keeps it out of a BBS's own log as well.
    bool out_is_caller = out == STDERR_FILENO && stderr_is_callers_line();
    std::string log_why;
    int shell_out = out;
    if (kind == console::DisplayKind::transcript) {
        int log = open_sysop_log(log_why);
        if (log < 0 && out_is_caller) log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (log >= 0) {
            out = log;
            m.sysop_lines_in_console = true;
        }
    }
    const console::CharsetChoice charset = console::charset_from_environment();
    static console::Console cons(kind, out, clock, charset.charset);
    cons.on_release(release_held_reports);
    cons.on_note([](std::string_view line) { report(report_line(line)); });
    if (!charset.note.empty()) cons.note(charset.note);
    static console::NoKeyboard no_keys;
    static console::TerminalKeyboard terminal_keys(STDIN_FILENO, cons, clock);
    // The sysop's keys come from standard input when it is a terminal, also
    // while the picture goes elsewhere (`gazetron node1/ | tee log`); not
    // for a job in the terminal's background (`gazetron node1/ >log &`),
    // which the terminal would stop at the first read.
    bool local_keys = isatty(STDIN_FILENO) && !caller_in && !background_of(STDIN_FILENO);
    if (local_keys) cons.set_key_terminal(STDIN_FILENO);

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
    m.keyboard = local_keys ? static_cast<Keyboard*>(&terminal_keys) : &no_keys;
    m.serial = &driver;
    // The caller must never reach the sysop's shell through the connection.
    m.sysop_input = caller_in ? -1 : STDIN_FILENO;
    m.sysop_output = out_is_caller ? out : shell_out;
    m.key_check_interval = kKeyCheckInterval;
    install(&m);
    install_signal_handlers();

    // The sysop's console socket: a run goes on without it when it cannot
    // be had, since the caller is waiting either way.
    std::string why;
    std::string path = console_option(argc, argv, why);
    if (!path.empty()) {
        static console::AttachServer server(cons, *m.keyboard, clock);
        if (server.listen(path, why)) {
            m.keyboard = &server;
            m.attached = &server;
            cons.set_mirror(&server);
        }
    }
    if (!why.empty()) {
        // One line for the sysop like every other failure: "cannot listen
        // on the console socket PATH: reason; this run has ...".
        if (why.back() == '.') why.pop_back();
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        dos_report("%s; this run has no console socket", why.c_str());
    }
    if (!log_why.empty()) {
        // Said where reports went before: the log named could not take it.
        m.sysop_lines_in_console = !stderr_is_callers_line() ? false : true;
        dos_report("%s", log_why.c_str());
        m.sysop_lines_in_console = true;
    }
}

}  // namespace pc
