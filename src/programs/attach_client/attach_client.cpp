// attach_client.cpp - the sysop's end of the console socket.
#include "programs/attach_client/attach_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/attach/attach_protocol.h"
#include "platform/attach/attach_socket.h"
#include "platform/console/renderer.h"
#include "platform/console/sysop_charset.h"
#include "platform/host/unique_fd.h"

namespace attach_client {

namespace {

// The door sends a whole screen update as one frame.
constexpr size_t kMaxDoorFrame = 16u << 20;
// How long the door has to answer the hello.
constexpr int kAnswerMs = 10000;

// What puts the terminal back, kept where a signal handler can use it.
struct TerminalRecord {
    std::atomic<bool> active{false};
    termios mode{};
    // CAN first: it cuts short a control sequence the door was in the middle
    // of, so that the reset strings after it are read as such.
    char reset[512] = {'\x18'};
    size_t reset_size = 1;
};
TerminalRecord g_terminal;

volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_resized = 0;
int g_wake = -1;  // write end of the self-pipe that ends the poll

void wake() {
    if (g_wake < 0) return;
    const int saved = errno;
    (void)!write(g_wake, "", 1);
    errno = saved;
}
void on_end_signal(int sig) {
    g_end_signal = sig;
    wake();
}
void on_resize(int) {
    g_resized = 1;
    wake();
}

// Writes to the terminal without hanging on one that takes no output (its
// reader stalled): a second at most, then what is left is given up.
// Async-signal-safe.
void write_bounded(int fd, const char* p, size_t left) noexcept {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (int tries = 0; left > 0 && tries < 10;) {
        ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 100);
            ++tries;
        } else {
            break;
        }
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
}

void say(int fd, const std::string& line) {
    write_bounded(fd, line.data(), line.size());
}

// The sysop's terminal takes ASCII only in a C locale: lines that carry a
// path, a terminal type or the door's words are said in look-alikes there.
pc::charset::Charset g_charset = pc::charset::Charset::utf8;

void say_in_charset(int fd, const std::string& line) {
    say(fd, g_charset == pc::charset::Charset::ascii ? pc::charset::ascii_look_alikes(line) : line);
}

// A line on standard error, printf-style.
[[gnu::format(printf, 1, 2)]] void complain(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    say_in_charset(STDERR_FILENO, buf);
}

// Async-signal-safe; once only. The mode comes back even when the reset
// strings cannot be written.
void restore_terminal() noexcept {
    if (!g_terminal.active.exchange(false)) return;
    write_bounded(STDOUT_FILENO, g_terminal.reset, g_terminal.reset_size);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.mode);
}

void on_crash(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void terminal_size(int& rows, int& cols) {
    winsize ws{};
    rows = 24;
    cols = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
}

// The client's own terminal and its socket may block: the client has nothing
// else to do meanwhile. A signal that ends the client ends the wait too (a
// terminal whose reader has stalled would hold it for good).
bool write_all(int fd, std::string_view data) {
    while (!data.empty() && !g_end_signal) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return data.empty();
}

bool send_frame(int fd, pc::attach::Type type, std::string_view payload) {
    std::string frame;
    pc::attach::append_frame(frame, type, payload);
    return write_all(fd, frame);
}

// Connects to the door; nothing, with the reason on standard error, when
// that fails.
pc::UniqueFd connect_door(const char* path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) {
        complain("gazetron --attach: the path is too long: %s\n", path);
        return {};
    }
    std::strcpy(addr.sun_path, path);
    pc::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The sysop's keys (a password typed in the shell, say) go only to a
        // door of a user the sysop trusts, not to whoever made the socket.
        uid_t uid = 0;
        const bool known = pc::attach::peer_uid(fd.get(), uid);
        if (known && pc::attach::door_trusted(uid, geteuid())) return fd;
        complain(
            "gazetron --attach: %s is served by a process of another user (uid %s); "
            "not attaching.\n",
            path, known ? std::to_string(uid).c_str() : "unknown");
        return {};
    }
    int err = errno;
    struct stat st {};
    if (err == ECONNREFUSED && stat(path, &st) == 0 && !S_ISSOCK(st.st_mode))
        complain(
            "gazetron --attach: %s is not a socket; a door's console socket is the path its "
            "--console or GAZETRON_CONSOLE names.\n",
            path);
    else if (err == ENOENT)
        complain("gazetron --attach: no door's console at %s.\n", path);
    else if (err == ECONNREFUSED)
        complain("gazetron --attach: the door of %s is no longer running.\n", path);
    else
        complain("gazetron --attach: cannot reach %s: %s\n", path, std::strerror(err));
    return {};
}

// Reads frames from the door into `in` until one is complete, for at most
// `ms`; false at the end of the connection, on an error or when the time is
// over.
bool next_frame(int fd, pc::attach::FrameReader& in, pc::attach::Type& type, std::string& payload,
                int ms) {
    char buf[65536];
    for (;;) {
        auto r = in.next(type, payload);
        if (r == pc::attach::FrameReader::Result::frame) return true;
        if (r == pc::attach::FrameReader::Result::error) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in.feed(buf, static_cast<size_t>(n));
    }
}

enum class End { detached, door, lost, terminal, signal };

// Relays until the sysop detaches, the door ends or something breaks.
End relay(int door, pc::attach::FrameReader& in, std::string& notice, int wake_r) {
    char buf[65536];
    pc::attach::Type type;
    std::string payload;
    for (;;) {
        // Frames that came with the last read first.
        for (;;) {
            auto r = in.next(type, payload);
            if (r == pc::attach::FrameReader::Result::error) return End::lost;
            if (r == pc::attach::FrameReader::Result::none) break;
            if (type == pc::attach::kDisplay && !write_all(STDOUT_FILENO, payload))
                return g_end_signal ? End::signal : End::terminal;
            if (type == pc::attach::kNotice) notice = payload;
        }
        if (g_end_signal) return End::signal;
        if (g_resized) {
            g_resized = 0;
            int rows, cols;
            terminal_size(rows, cols);
            if (!send_frame(door, pc::attach::kSize, pc::attach::size_payload(rows, cols)))
                return g_end_signal ? End::signal : End::lost;
        }

        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {door, POLLIN, 0}, {wake_r, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return End::lost;
        }
        if (fds[2].revents & POLLIN) {
            while (read(wake_r, buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return End::terminal;
            auto* stop = static_cast<char*>(std::memchr(buf, kDetachKey, static_cast<size_t>(n)));
            size_t keys = stop ? static_cast<size_t>(stop - buf) : static_cast<size_t>(n);
            if (keys > 0 && !send_frame(door, pc::attach::kKeys, {buf, keys}))
                return g_end_signal ? End::signal : End::lost;
            if (stop) return End::detached;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(door, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return notice.empty() ? End::lost : End::door;
            in.feed(buf, static_cast<size_t>(n));
        }
    }
}

}  // namespace

int attach_client(int argc, char** argv) {
    if (argc != 3 || argv[2][0] == '\0') {
        complain("Usage: gazetron --attach PATH (Ctrl-] detaches)\n");
        return 2;
    }
    const char* path = argv[2];
    // The picture and every line are for this terminal, in this process's
    // locale.
    const pc::console::CharsetChoice charset = pc::console::charset_from_environment();
    g_charset = charset.charset;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        complain("gazetron --attach: standard input and output must be a terminal.\n");
        return 2;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        complain("gazetron --attach: TERM is not set.\n");
        return 2;
    }
    size_t reset = 0;
    bool builtin = false;
    if (!pc::console::reset_sequence_for(term, STDOUT_FILENO, g_terminal.reset + 1,
                                         sizeof g_terminal.reset - 1, reset, builtin)) {
        complain("gazetron --attach: the terminal type \"%s\" cannot place the cursor.\n", term);
        return 2;
    }
    g_terminal.reset_size = 1 + reset;
    if (!charset.note.empty()) complain("gazetron --attach: %s\n", charset.note.c_str());
    if (builtin)
        complain(
            "gazetron --attach: the terminal type \"%s\" is not in the terminfo "
            "database here; the console is drawn as for an ANSI (xterm) terminal.\n",
            term);

    signal(SIGPIPE, SIG_IGN);
    pc::UniqueFd door_fd = connect_door(path);
    if (!door_fd) return 1;
    const int door = door_fd.get();
    int rows, cols;
    terminal_size(rows, cols);
    pc::attach::FrameReader in(kMaxDoorFrame);
    pc::attach::Type type{};
    std::string payload;
    // A door that refuses may have closed before the hello got there; its
    // line is read all the same.
    bool said_hello =
        send_frame(door, pc::attach::kCharset, pc::attach::charset_payload(charset.charset)) &&
        send_frame(door, pc::attach::kHello, pc::attach::hello_payload(rows, cols, term));
    if (!next_frame(door, in, type, payload, said_hello ? kAnswerMs : 0)) {
        complain("gazetron --attach: the door at %s did not answer.\n", path);
        return 1;
    }
    if (type != pc::attach::kAccept) {
        complain("gazetron --attach: %s\n", type == pc::attach::kNotice
                                                ? payload.c_str()
                                                : "the door's answer makes no sense.");
        return 1;
    }

    pc::UniquePipe wake_pipe(O_CLOEXEC | O_NONBLOCK);
    if (!wake_pipe) {
        std::perror("gazetron --attach");
        return 1;
    }
    // The handlers write to the pipe only while it is there.
    struct WakeInstalled {
        explicit WakeInstalled(int fd) { g_wake = fd; }
        ~WakeInstalled() { g_wake = -1; }
    } wake_installed(wake_pipe.write_end.get());
    std::printf("Attached to the door's console at %s; Ctrl-] detaches.\n", path);
    std::fflush(stdout);

    termios raw{};
    if (tcgetattr(STDIN_FILENO, &g_terminal.mode) != 0) {
        std::perror("gazetron --attach");
        return 1;
    }
    raw = g_terminal.mode;
    cfmakeraw(&raw);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(sig, on_end_signal, 0);
    handle(SIGWINCH, on_resize, SA_RESTART);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handle(sig, on_crash, SA_RESETHAND);
    g_terminal.active = true;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    // A resize while the door was answering is sent now.
    int now_rows, now_cols;
    terminal_size(now_rows, now_cols);
    if (now_rows != rows || now_cols != cols) g_resized = 1;

    std::string notice;
    End end = relay(door, in, notice, wake_pipe.read_end.get());
    restore_terminal();
    door_fd.reset();

    // The terminal may still take nothing; these lines must not hold the end.
    switch (end) {
        case End::detached:
            say(STDOUT_FILENO, "\nDetached from the door's console; the door goes on.\n");
            return 0;
        case End::door:
            say_in_charset(STDOUT_FILENO, "\n" + notice + "\n");
            return 0;
        case End::lost:
            say(STDOUT_FILENO, "\nThe door's console closed the connection.\n");
            return 1;
        case End::terminal:
            return 1;
        case End::signal:
            say(STDERR_FILENO, "\ngazetron --attach: ended by signal " +
                                   std::to_string(static_cast<int>(g_end_signal)) + ".\n");
            return 1;
    }
    return 1;
}

}  // namespace attach_client
