// stream_backend.cpp - reads, writes, carrier and DTR on descriptors.
#include "platform/serial/stream_backend.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/signals.h"
#include "platform/host/terminal_mode.h"

namespace pc::serial {

StreamBackend::~StreamBackend() {
    StreamBackend::close();
}

// Classifies the descriptors and prepares them; raises DTR on a modem line.
bool StreamBackend::adopt(int rfd, int wfd, bool owns, OpenFailure& failure) {
    // What the descriptor is tells a socket or a pipe without asking it the
    // terminal's question; only a character device may be a terminal.
    auto classify = [](int fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return Kind::other;
        if (S_ISSOCK(st.st_mode)) return Kind::socket;
        if (S_ISCHR(st.st_mode) && isatty(fd)) {
            int lines = 0;
            return ioctl(fd, TIOCMGET, &lines) == 0 ? Kind::tty_modem : Kind::tty_plain;
        }
        return Kind::other;
    };
    owns_ = owns;
    gone_ = false;
    rkind_ = classify(rfd);
    wkind_ = rfd == wfd ? rkind_ : classify(wfd);
    if (!prepare(rfd, rkind_, rsaved_, failure)) return false;
    rfd_ = rfd;
    if (wfd != rfd) {
        if (!prepare(wfd, wkind_, wsaved_, failure)) {
            restore(rsaved_);
            rsaved_ = Saved{};
            rfd_ = -1;
            return false;
        }
    }
    wfd_ = wfd;
    if (rkind_ == Kind::tty_modem) {
        int dtr = TIOCM_DTR;
        ioctl(rfd_, TIOCMBIS, &dtr);
    }
    if (rkind_ == Kind::socket) {
        // We batch output ourselves; Nagle would only delay a lone echo.
        int one = 1;
        setsockopt(rfd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return true;
}

// Raw mode for a tty, O_NONBLOCK for every descriptor but a socket; both
// remembered. A socket is read and written with MSG_DONTWAIT instead, so
// that the flags of one shared with the BBS are never changed (nor left
// changed by a signal that ends the door).
bool StreamBackend::prepare(int fd, Kind kind, Saved& saved, OpenFailure& failure) {
    saved = Saved{};
    saved.fd = fd;
    if (kind == Kind::socket) return true;
    if (kind == Kind::tty_modem || kind == Kind::tty_plain) {
        // The mode the terminal had before the PC took it: the display may
        // have made it raw already (a port on the sysop's own terminal).
        if (!take_terminal(fd, saved.tio)) {
            failure.reason = std::strerror(errno);
            return false;
        }
        saved.have_termios = true;
        termios tio = saved.tio;
        cfmakeraw(&tio);  // leaves the line speed as it is
        tio.c_cflag |= CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            failure.reason = std::strerror(errno);
            restore(saved);
            return false;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        failure.reason = std::strerror(errno);
        restore(saved);
        return false;
    }
    saved.flags = flags;
    if (!(flags & O_NONBLOCK)) outside_changed();
    if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        failure.reason = std::strerror(errno);
        saved.flags = -1;
        restore(saved);
        return false;
    }
    return true;
}

// Puts flags and terminal settings back as they were found, once. A
// terminal that the display still holds keeps its mode until the display
// gives it back.
void StreamBackend::restore(Saved& saved) noexcept {
    if (saved.fd < 0) return;
    if (saved.have_termios && give_back_terminal(saved.fd))
        tcsetattr(saved.fd, TCSANOW, &saved.tio);
    if (saved.flags >= 0) fcntl(saved.fd, F_SETFL, saved.flags);
    saved = Saved{};
}

// Reads what is there; EOF, a reset or a pty's EIO end the connection.
Io StreamBackend::read(std::span<uint8_t> buf) {
    if (gone_ || rfd_ < 0) return Io::gone(0);
    if (buf.empty()) return Io::again();
    for (;;) {
        ssize_t n = rkind_ == Kind::socket ? recv(rfd_, buf.data(), buf.size(), MSG_DONTWAIT)
                                           : ::read(rfd_, buf.data(), buf.size());
        if (n > 0) return Io::ok(static_cast<size_t>(n));
        if (n == 0) {
            gone_ = true;
            return Io::gone(0);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::again();
        int err = errno;
        gone_ = true;
        return Io::gone(err);
    }
}

// One gather write of all pieces; a broken pipe or reset ends the connection.
Io StreamBackend::write(std::span<const std::span<const uint8_t>> pieces) {
    if (gone_ || wfd_ < 0) return Io::gone(0);
    iovec iov[8];
    int count = 0;
    for (auto piece : pieces) {
        if (piece.empty() || count == 8) continue;
        iov[count].iov_base = const_cast<uint8_t*>(piece.data());
        iov[count].iov_len = piece.size();
        ++count;
    }
    if (count == 0) return Io::ok(0);
    for (;;) {
        ssize_t n;
        if (wkind_ == Kind::socket) {
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<size_t>(count);
            n = sendmsg(wfd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            n = writev(wfd_, iov, count);
        }
        if (n > 0) return Io::ok(static_cast<size_t>(n));
        if (n == 0) return Io::again();
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::again();
        int err = errno;
        gone_ = true;
        return Io::gone(err);
    }
}

// Carrier from DCD on a modem line, else from whether the far end is there.
LineState StreamBackend::status() {
    LineState line;
    if (gone_ || rfd_ < 0) return {false, true, true};
    if (rkind_ == Kind::tty_modem) {
        int lines = 0;
        if (ioctl(rfd_, TIOCMGET, &lines) != 0) {
            gone_ = true;  // the device went away (a USB adapter pulled out)
            return {false, true, true};
        }
        line.carrier = (lines & TIOCM_CD) != 0;
    } else {
        // A hang-up with nothing left to read ends the connection; with data
        // still queued, read() drains it first and then sees the end. A
        // socket says at once that the far end has closed: that counts even
        // behind bytes not read yet, which the door may not read for a
        // long while (a caller who typed ahead of an item's pause and left).
        short want = POLLIN | (rkind_ == Kind::socket ? POLLRDHUP : 0);
        pollfd p{rfd_, want, 0};
        if (poll(&p, 1, 0) == 1 && ((p.revents & (POLLERR | POLLNVAL | POLLRDHUP)) ||
                                    ((p.revents & POLLHUP) && !(p.revents & POLLIN)))) {
            gone_ = true;
            return {false, true, true};
        }
    }
    if (wkind_ == Kind::tty_modem || wkind_ == Kind::tty_plain || wkind_ == Kind::socket) {
        int queued = 0;
        if (ioctl(wfd_, TIOCOUTQ, &queued) == 0) {
            line.output_drained = queued == 0;
            line.queued = queued;
        }
    }
    return line;
}

// DTR on a modem line; lowering it elsewhere ends the connection.
void StreamBackend::set_dtr(bool up) {
    if (rfd_ < 0) return;
    if (rkind_ == Kind::tty_modem) {
        int dtr = TIOCM_DTR;
        ioctl(rfd_, up ? TIOCMBIS : TIOCMBIC, &dtr);
        return;
    }
    if (!up) disconnect();
}

// A socket is shut down (the far end reads EOF); anything else is closed.
void StreamBackend::disconnect() {
    if (gone_ && rfd_ < 0) return;
    gone_ = true;
    if (rkind_ == Kind::socket) {
        shutdown(rfd_, SHUT_RDWR);
        if (wfd_ != rfd_ && wkind_ == Kind::socket) shutdown(wfd_, SHUT_RDWR);
        return;
    }
    if (owns_) {
        close();
        return;
    }
    // Descriptors we may not close (standard input and output): restore
    // them and point them at /dev/null, so the numbers stay taken.
    restore(wsaved_);
    restore(rsaved_);
    wsaved_ = rsaved_ = Saved{};
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null) {
        dup2(null.get(), rfd_);
        if (wfd_ != rfd_) dup2(null.get(), wfd_);
    }
    rfd_ = wfd_ = -1;
}

// Drops what a tty holds as received input.
void StreamBackend::purge_input() {
    if (rfd_ >= 0 && (rkind_ == Kind::tty_modem || rkind_ == Kind::tty_plain))
        tcflush(rfd_, TCIFLUSH);
}

// Restores and closes; output a tty could not send is dropped so that the
// close does not wait out the line's closing delay.
void StreamBackend::close() {
    if (rfd_ < 0 && wfd_ < 0) return;
    bool tty = wkind_ == Kind::tty_modem || wkind_ == Kind::tty_plain;
    int queued = 0;
    if (owns_ && tty && ioctl(wfd_, TIOCOUTQ, &queued) == 0 && queued > 0) tcflush(wfd_, TCOFLUSH);
    // Reverse order: when both descriptors share a terminal or a file
    // description, the one prepared first holds the original state.
    restore(wsaved_);
    restore(rsaved_);
    wsaved_ = rsaved_ = Saved{};
    if (owns_) {
        if (wfd_ >= 0 && wfd_ != rfd_) ::close(wfd_);
        if (rfd_ >= 0) ::close(rfd_);
    }
    rfd_ = wfd_ = -1;
    gone_ = true;
}

// Terminal settings and flags back, without closing (the crash path).
void StreamBackend::restore_now() noexcept {
    if (rfd_ < 0) return;
    for (const Saved* saved : {&wsaved_, &rsaved_}) {
        if (saved->fd < 0) continue;
        if (saved->have_termios) tcsetattr(saved->fd, TCSANOW, &saved->tio);
        if (saved->flags >= 0) fcntl(saved->fd, F_SETFL, saved->flags);
    }
}

}  // namespace pc::serial
