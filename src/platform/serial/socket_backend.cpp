// socket_backend.cpp - ports on TCP calls (listen:, connect:) and on
// descriptors inherited from the BBS (fd:).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/host/clock.h"
#include "platform/host/unique_fd.h"
#include "platform/serial/backends.h"
#include "platform/serial/settings.h"
#include "platform/serial/stream_backend.h"

namespace pc::serial {
namespace {

// Waits a short while for `events` on `fd`, through the PC's wait first so
// the console and the other ports stay alive; the poll after it keeps the
// slice from collapsing to a busy loop when the PC's wait returns at once.
void wait_slice(int fd, short events, const OpenContext& ctx, int slice_ms) {
    Clock& clock = ctx.clock ? *ctx.clock : system_clock();
    auto end = clock.now() + std::chrono::milliseconds(slice_ms);
    if (ctx.wait) ctx.wait(slice_ms);
    int left = ms_until(clock.now(), end);
    pollfd p{fd, events, 0};
    while (poll(&p, 1, left > 0 ? left : 0) < 0 && errno == EINTR) {
    }
}

// Resolves host:port for a stream socket; fills `failure.reason` on error.
addrinfo* resolve(const std::string& host, uint16_t port, bool passive, OpenFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        failure.reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return nullptr;
    }
    return list;
}

// "address:port" of a peer, for the sysop's line.
std::string peer_name(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return describe_address(text, port);
}

}  // namespace

void say_caller_address(const OpenContext& ctx, int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (ctx.say && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        (peer.ss_family == AF_INET || peer.ss_family == AF_INET6))
        ctx.say(ctx.port_name + ": call from " + peer_name(peer));
}

namespace {

// Answers one call on an address.
class ListenBackend final : public StreamBackend {
  public:
    ListenBackend(std::string host, uint16_t port, LinkOptions link)
        : StreamBackend(link), host_(std::move(host)), port_(port) {}

    // Binds, tells the sysop, and waits for the call; the listening socket
    // is closed once the call is taken.
    bool open(const OpenContext& ctx, OpenFailure& failure) override {
        std::string where = describe_address(host_, port_);
        failure.action = "cannot listen on " + where;
        addrinfo* list = resolve(host_, port_, true, failure);
        if (list == nullptr) return false;
        int err = 0;
        for (addrinfo* a = list; a != nullptr && !listener_; a = a->ai_next) {
            UniqueFd fd(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               a->ai_protocol));
            if (!fd) {
                err = errno;
                continue;
            }
            int one = 1;
            setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || listen(fd.get(), 1) != 0) {
                err = errno;
                continue;
            }
            listener_ = std::move(fd);
        }
        freeaddrinfo(list);
        if (!listener_) {
            failure.reason = std::strerror(err);
            return false;
        }
        if (ctx.say) ctx.say(ctx.port_name + ": waiting for a call on " + where);
        for (;;) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            UniqueFd fd(
                accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
            if (fd) {
                listener_.reset();
                if (!adopt(fd.get(), fd.get(), true, failure)) {
                    failure.action = "cannot use the call on " + where;
                    return false;
                }
                fd.release();  // the stream closes it from now on
                if (ctx.say) ctx.say(ctx.port_name + ": call from " + peer_name(peer));
                return true;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED) {
                failure.action = "cannot take a call on " + where;
                failure.reason = std::strerror(errno);
                listener_.reset();
                return false;
            }
            wait_slice(listener_.get(), POLLIN, ctx, 50);
            if (ctx.cancelled && ctx.cancelled()) {
                failure.action = "no call taken on " + where;
                failure.reason = "the program is ending";
                listener_.reset();
                return false;
            }
        }
    }

    // While waiting for the call, the PC's wait watches the listener.
    int read_fd() const override { return listener_ ? listener_.get() : StreamBackend::read_fd(); }
    int write_fd() const override { return listener_ ? -1 : StreamBackend::write_fd(); }

    void close() override {
        listener_.reset();
        StreamBackend::close();
    }

  private:
    std::string host_;
    uint16_t port_;
    UniqueFd listener_;
};

// Dials a server that carries the caller.
class ConnectBackend final : public StreamBackend {
  public:
    ConnectBackend(std::string host, uint16_t port, LinkOptions link)
        : StreamBackend(link), host_(std::move(host)), port_(port) {}

    // Tries each address in turn, 10 seconds in all.
    bool open(const OpenContext& ctx, OpenFailure& failure) override {
        failure.action = "cannot connect to " + describe_address(host_, port_);
        addrinfo* list = resolve(host_, port_, false, failure);
        if (list == nullptr) return false;
        Clock& clock = ctx.clock ? *ctx.clock : system_clock();
        auto deadline = clock.now() + std::chrono::seconds(10);
        int err = ETIMEDOUT;
        UniqueFd connected;
        for (addrinfo* a = list; a != nullptr && !connected; a = a->ai_next) {
            if (ctx.cancelled && ctx.cancelled()) break;
            UniqueFd fd(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               a->ai_protocol));
            if (!fd) {
                err = errno;
                continue;
            }
            int rc = connect(fd.get(), a->ai_addr, a->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                pollfd p{fd.get(), POLLOUT, 0};
                while (clock.now() < deadline && !(ctx.cancelled && ctx.cancelled())) {
                    if (poll(&p, 1, 0) == 1) break;
                    wait_slice(fd.get(), POLLOUT, ctx, 50);
                }
                socklen_t len = sizeof err;
                if (poll(&p, 1, 0) != 1) {
                    err = ETIMEDOUT;
                } else if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                           err == 0) {
                    rc = 0;
                }
            } else if (rc != 0) {
                err = errno;
            }
            if (rc == 0) connected = std::move(fd);
        }
        freeaddrinfo(list);
        if (!connected) {
            // Given up because the program is ending, not for want of an answer.
            bool cancelled = ctx.cancelled && ctx.cancelled();
            failure.reason = cancelled ? "the program is ending" : std::strerror(err);
            return false;
        }
        if (!adopt(connected.get(), connected.get(), true, failure)) return false;
        connected.release();  // the stream closes it from now on
        return true;
    }

  private:
    std::string host_;
    uint16_t port_;
};

// A descriptor handed down by the BBS.
class InheritedBackend final : public StreamBackend {
  public:
    InheritedBackend(int fd, LinkOptions link) : StreamBackend(link), fd_(fd) {}

    // Checks the descriptor is open and takes it over; it is ours from now
    // on and is not passed to programs the door starts.
    bool open(const OpenContext& ctx, OpenFailure& failure) override {
        failure.action = "cannot use descriptor " + std::to_string(fd_);
        int fdflags = fcntl(fd_, F_GETFD);
        if (fdflags < 0) {
            failure.reason = std::strerror(errno);
            return false;
        }
        // What the BBS hands over survives exec, so it is never close-on-exec;
        // the door opens all of its own descriptors that way (its pipes, its
        // terminal, its log, the console socket). One of those is no line.
        if (fdflags & FD_CLOEXEC) {
            failure.reason = "it is one of the door's own descriptors, not one the BBS handed over";
            return false;
        }
        if (!adopt(fd_, fd_, true, failure)) return false;
        fcntl(fd_, F_SETFD, fdflags | FD_CLOEXEC);
        say_caller_address(ctx, fd_);
        return true;
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<Backend> make_listen_backend(const std::string& host, uint16_t port,
                                             LinkOptions link) {
    return std::make_unique<ListenBackend>(host, port, link);
}

std::unique_ptr<Backend> make_connect_backend(const std::string& host, uint16_t port,
                                              LinkOptions link) {
    return std::make_unique<ConnectBackend>(host, port, link);
}

std::unique_ptr<Backend> make_inherited_backend(int fd, LinkOptions link) {
    return std::make_unique<InheritedBackend>(fd, link);
}

}  // namespace pc::serial
