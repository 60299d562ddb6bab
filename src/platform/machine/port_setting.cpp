// port_setting.cpp - a port put on the connection a drop file names.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sysop_log.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

int fossil_setport(int port, const char* setting) {
    pc::Machine& m = pc::machine();
    if (pc::serial::sysop_set_port(port)) return 1;
    if (setting == nullptr) return 0;
    pc::serial::PortSetting parsed;
    std::string why;
    if (!pc::serial::parse_setting(setting, parsed, why)) {
        dos_report("COM%d: the drop file's link \"%s\" cannot be used: %s", port + 1, setting,
                   why.c_str());
        return 0;
    }
    // The caller must never reach the sysop's hot keys or shell: a terminal
    // the sysop types on is never made the caller's line.
    bool on_input = m.sysop_input >= 0 && pc::serial::setting_is_descriptor(parsed, m.sysop_input);
    if (on_input && isatty(m.sysop_input)) {
        dos_report(
            "COM%d: the drop file names the sysop's keyboard (%s) as the caller's line; "
            "set FOSSIL_COM%d=stdio when the BBS runs the door on standard input",
            port + 1, setting, port + 1);
        return 0;
    }
    if (on_input) m.sysop_input = -1;
    // A BBS may hand the same connection over as standard output or error
    // as well: the sysop's transcript and lines must not reach the caller
    // there, so those descriptors go to GAZETRON_LOG, or nowhere.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fd == parsed.fd || !pc::serial::setting_is_descriptor(parsed, fd)) continue;
        std::string log_why;
        int log = pc::open_sysop_log(log_why);
        if (log < 0) log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (log >= 0) {
            ::dup2(log, fd);
            ::close(log);
        }
    }
    m.serial->assign(port, setting);
    return 1;
}
