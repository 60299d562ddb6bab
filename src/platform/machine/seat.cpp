// seat.cpp - where the caller is: the decision, and the door's service.
#include "platform/machine/seat.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sysop_log.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

namespace pc {

namespace {

// The name a descriptor's file goes by, for the sysop: "/dev/null", a path.
std::string name_of(int fd) {
    char link[64], target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    return target;
}

// Whether two descriptors are one file, or one terminal by whatever names.
bool same_file(const serial::Identity& a, const serial::Identity& b) {
    if (!a.open || !b.open) return false;
    if (a.file.st_dev == b.file.st_dev && a.file.st_ino == b.file.st_ino) return true;
    return a.device_file && b.device_file && a.device == b.device;
}

bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The BBS hands its descriptors over across exec, so they are never
// close-on-exec; the door opens every one of its own that way.
bool handed_over(int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

// Standard input and output one terminal, standard error a pipe or a
// socket: a BBS's pseudo-terminal with the door's errors led into the BBS's
// log (Synchronet's Standard I/O, which writes a local comm type then). The
// sysop's own terminal has standard error on it too, or in a file; `| tee`
// takes standard output off it.
bool bbs_terminal(const Seating& s) {
    if (!s.terminal(0) || !same_file(s.ids[0], s.ids[1]) || !s.ids[2].open) return false;
    return S_ISFIFO(s.ids[2].file.st_mode) || S_ISSOCK(s.ids[2].file.st_mode);
}

}  // namespace

std::string not_a_connection(int fd, bool pipes_count) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "not open";
    if (S_ISSOCK(st.st_mode)) {
        // A connection has a peer: a socket that listens, or was never
        // connected, has no caller behind it.
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
            return "a listening socket";
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 &&
            errno == ENOTCONN)
            return "a socket with no peer";
        return "";
    }
    if (S_ISCHR(st.st_mode) && isatty(fd)) return "";
    if (S_ISFIFO(st.st_mode)) return pipes_count ? "" : "a pipe";
    std::string name = name_of(fd);
    std::string what = S_ISREG(st.st_mode)   ? "a regular file"
                       : S_ISDIR(st.st_mode) ? "a directory"
                       : S_ISCHR(st.st_mode) ? "a device that is no terminal"
                                             : "no connection";
    return name.empty() || name[0] != '/' ? what : what + " (" + name + ")";
}

bool Seating::terminal(int i) const {
    // Every terminal the kernel is asked about names itself; a character
    // device that did not is asked the terminal's own question.
    if (ids[i].named) return true;
    return ids[i].device_file && isatty(fds[i]);
}

Seating decide_seating(int how, int port, int handle, std::array<int, 3> std_fds) {
    Seating s;
    s.fds = std_fds;
    for (int i = 0; i < 3; ++i) s.ids[i] = serial::identity_of(std_fds[i]);
    const std::string com = "COM" + std::to_string(port + 1);
    if (how == SEAT_SOCKET) {
        // A local comm type that still names the caller's socket: over a
        // terminal on standard input and output when the BBS relays the
        // call through one, else on the socket itself.
        if (handle >= 0 && is_socket(handle) && not_a_connection(handle, false).empty() &&
            handed_over(handle)) {
            s.result = 1;
            // The socket itself is the caller's telnet connection.
            bool relayed = s.terminal(0) && s.terminal(1);
            s.link = relayed ? "stdio" : "fd:" + std::to_string(handle) + ",telnet";
        }
    } else if (how == SEAT_REMOTE) {
        s.result = 1;
        if (serial::sysop_set_port(port)) {
            // The sysop's FOSSIL_COM<n> always wins.
        } else if (handle >= 0) {
            std::string what = handed_over(handle) || fcntl(handle, F_GETFD) < 0
                                   ? not_a_connection(handle, false)
                                   : "one of the door's own descriptors, not one the BBS handed "
                                     "over";
            s.link = "fd:" + std::to_string(handle);
            if (!what.empty()) {
                s.result = -1;
                s.why = "the drop file names descriptor " + std::to_string(handle) +
                        " as the caller's line, but it is " + what +
                        ", not a connection; this run ends (code 3)";
                s.link.clear();
            }
        } else {
            std::string in = not_a_connection(std_fds[0], true);
            std::string out = not_a_connection(std_fds[1], true);
            if (in.empty() && out.empty()) {
                s.link = "stdio";
            } else {
                s.result = -1;
                s.why = "the drop file makes this a remote run on " + com + ", but FOSSIL_" + com +
                        " is not set and standard " +
                        (in.empty() ? "output is " + out : "input is " + in) +
                        ", not the caller's connection: set FOSSIL_" + com +
                        " to the caller's line; this run ends (code 3)";
            }
        }
    }

    // A local run on a BBS's terminal is the caller's: served there as a
    // remote one, whatever port the sysop set, for that terminal would
    // otherwise be the sysop's keyboard.
    if (s.result == 0 && bbs_terminal(s)) {
        s.result = 1;
        s.link = "stdio";
    }

    // Which standard descriptors the caller's line is: a port of the
    // sysop's on one (a stdio one anywhere takes input and output), the
    // drop file's link, and standard error sharing a file with either.
    serial::PortSetting link;
    std::string ignored;
    bool linked = !s.link.empty() && serial::parse_setting(s.link, link, ignored);
    bool stdio =
        serial::stdio_in_environment() || (linked && link.kind == serial::PortSetting::Kind::stdio);
    const std::array<bool, 3> on_ports = serial::ports_on_descriptors(std_fds, s.ids);
    for (int i = 0; i < 3; ++i) {
        s.callers[i] = on_ports[i] ||
                       (linked && serial::setting_is_descriptor(link, s.ids[i], std_fds[i])) ||
                       (stdio && i < 2);
    }
    if (!s.callers[2])
        s.callers[2] = (s.callers[0] && same_file(s.ids[2], s.ids[0])) ||
                       (s.callers[1] && same_file(s.ids[2], s.ids[1]));
    return s;
}

}  // namespace pc

int fossil_seat(int how, int port, int handle, int node) {
    pc::Machine& m = pc::machine();
    if (m.seat) return m.seat(how, port, handle, node);
    // A simulated PC has no standard descriptors to look at: the drop
    // file's link, or the sysop's setting, is the caller's line.
    if (how == SEAT_REMOTE && !pc::serial::sysop_set_port(port) && handle >= 0)
        m.serial->assign(port, "fd:" + std::to_string(handle));
    return how == SEAT_REMOTE ? 1 : 0;
}
