// attach_socket.cpp - making, replacing and removing the console socket.
#include "platform/attach/attach_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pc::attach {

namespace {

// What removing the file needs, kept where a crash handler can read it: the
// path and the identity of the file this run made, so that a socket some
// later run put in its place is never removed.
struct Record {
    std::atomic<bool> armed{false};
    char path[sizeof(sockaddr_un::sun_path)] = {};
    dev_t dev = 0;
    ino_t ino = 0;
};
Record g_record;
static_assert(std::atomic<bool>::is_always_lock_free);

bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Whether a door still listens at the socket `addr` names; errno tells why
// not. A connect that cannot complete at once (a full backlog) is a live
// listener too.
bool answers(const sockaddr_un& addr) {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return false;
    int r = connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    s.reset();
    errno = err;
    return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

std::string error_text(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

bool peer_allowed(uid_t peer, uid_t self) {
    return peer == self || peer == 0;
}

bool door_trusted(uid_t door, uid_t self) {
    return peer_allowed(door, self) || self == 0;
}

bool peer_uid(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    uid = cred.uid;
    return true;
}

bool ConsoleSocket::open(const std::string& path, std::string& why) {
    close();
    sockaddr_un addr;
    if (!fill_address(path, addr)) {
        why = "The console socket's path must be 1 to " + std::to_string(sizeof addr.sun_path - 1) +
              " bytes long: " + path;
        return false;
    }

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + " exists and is no socket; the door leaves it alone.";
            return false;
        }
        if (answers(addr)) {
            why = "Another door is listening on the console socket " + path + ".";
            return false;
        }
        if (errno != ECONNREFUSED) {
            why = error_text("Cannot look at the console socket", path, errno);
            return false;
        }
        // Left behind by a run that is gone.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = error_text("Cannot replace the stale console socket", path, errno);
            return false;
        }
    } else if (errno != ENOENT) {
        why = error_text("Cannot use the console socket", path, errno);
        return false;
    }

    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        why = error_text("Cannot make the console socket", path, errno);
        return false;
    }
    // The file is made with the mode the umask leaves; the door has one
    // thread, so nothing else can make a file while it is narrowed.
    mode_t old = umask(0177);
    int r = bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    umask(old);
    if (r != 0 || listen(s.get(), 4) != 0) {
        if (r == 0) {
            err = errno;
            unlink(path.c_str());
        }
        why = err == EADDRINUSE ? "Another door is listening on the console socket " + path + "."
                                : error_text("Cannot listen on the console socket", path, err);
        return false;
    }
    fd_ = std::move(s);
    path_ = path;
    if (lstat(path.c_str(), &st) == 0) {
        std::memcpy(g_record.path, path.c_str(), path.size() + 1);
        g_record.dev = st.st_dev;
        g_record.ino = st.st_ino;
        g_record.armed = true;
    }
    return true;
}

void ConsoleSocket::close() {
    if (!fd_) return;
    remove_console_socket_now();
    fd_.reset();
    path_.clear();
}

void remove_console_socket_now() noexcept {
    if (!g_record.armed.exchange(false)) return;
    const int saved = errno;
    struct stat st {};
    if (lstat(g_record.path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_record.dev &&
        st.st_ino == g_record.ino)
        unlink(g_record.path);
    errno = saved;
}

}  // namespace pc::attach
