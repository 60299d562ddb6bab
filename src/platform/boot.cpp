// boot.cpp - the real PC of the program.
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/host/clock.h"
#include "platform/machine.h"
#include "platform/serial/driver.h"

namespace pc {

void boot_real() {
    static Machine m;
    static SystemClock clock;

    // With the connection on standard input and output, the sysop's picture
    // goes to standard error and there is no local keyboard: the caller must
    // never reach the sysop's hot keys.
    bool stdio = serial::stdio_in_environment();
    int out = stdio ? STDERR_FILENO : STDOUT_FILENO;
    console::DisplayKind kind = stdio || !isatty(out) ? console::DisplayKind::transcript
                                                      : console::DisplayKind::terminal;
    static console::Console cons(kind, out);
    static console::NoKeyboard no_keys;
    static console::TerminalKeyboard terminal_keys(STDIN_FILENO, cons);
    bool local_keys = kind == console::DisplayKind::terminal && isatty(STDIN_FILENO);

    static serial::Driver driver(
        serial::environment_settings(), serial::real_backends(),
        [](int ms) { machine().idle(ms); },
        [](std::string_view line) {
            stdout_write(line.data(), line.size());
            stdout_write("\n", 1);
        },
        [] { return clock.seconds(); });

    m.clock = &clock;
    m.console = &cons;
    m.keyboard = local_keys ? static_cast<Keyboard*>(&terminal_keys) : &no_keys;
    m.serial = &driver;
    // The caller must never reach the sysop's shell through the connection.
    m.sysop_input = stdio ? -1 : STDIN_FILENO;
    m.sysop_output = out;
    install(&m);
    install_signal_handlers();
}

}  // namespace pc
