// attach_server.cpp - one attached sysop: picture out, keys in, the shell.
#include "platform/attach/attach_server.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/attach/attach_protocol.h"
#include "platform/console/renderer.h"

namespace pc::attach {

namespace {

// The client only sends hellos, sizes and typed keys.
constexpr size_t kMaxClientFrame = 4096;
// Keys typed into the shell that it has not read yet.
constexpr size_t kMaxToShell = 64 * 1024;
// What one look at the sockets takes at most, so that a flood of peers or of
// frames is served over several looks, between which the door runs.
constexpr int kPeersAtOnce = 8;
constexpr int kReadsAtOnce = 16;

// Reads what is there without waiting: the bytes, 0 at the end, -1 with
// errno EAGAIN when nothing is there, -1 on an error.
ssize_t read_some(int fd, void* buf, size_t n) {
    ssize_t r;
    do {
        r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

struct AttachServer::Session {
    Session(UniqueFd f, int escape_ms, Clock::time_point hello_by)
        : connection(std::move(f)), hello_due(hello_by), keys(escape_ms) {}
    ~Session() { view.stop(); }
    // The connection's descriptor; -1 once it has been handed on.
    int fd() const { return connection.get(); }

    UniqueFd connection;
    bool accepted = false;  // the hello came and the picture runs
    Clock::time_point hello_due;
    attach::FrameReader in{kMaxClientFrame};
    std::string out;  // frames not yet sent, from out_at on
    size_t out_at = 0;
    console::KeyDecoder keys;
    console::Renderer view;
    std::string drawn;  // what the view drew since it was last framed
    int rows = 25, cols = 80;
    std::string term;
    charset::Charset charset = charset::Charset::utf8;  // the client's, when it said
    bool behind = false;  // drawing stopped until the client has caught up
    int shell = -1;       // the shell's pty master while it runs
    std::string to_shell;
    std::string typed;     // keys received that the keyboard buffer had no room for
    bool resized = false;  // a new size came that is not drawn for yet
};

AttachServer::AttachServer(console::Console& console, Keyboard& local, Clock& clock, int escape_ms,
                           int hello_ms)
    : console_(console), local_(local), clock_(clock), escape_ms_(escape_ms), hello_ms_(hello_ms) {}

AttachServer::~AttachServer() = default;

bool AttachServer::listen(const std::string& path, std::string& why) {
    return socket_.open(path, why);
}

bool AttachServer::attached() const {
    return session_ && session_->accepted;
}

size_t AttachServer::queued() const {
    return session_ ? session_->out.size() - session_->out_at : 0;
}

size_t AttachServer::watch(std::span<pollfd> fds, size_t used) const {
    used = local_.watch(fds, used);
    if (socket_.fd() >= 0 && used < fds.size()) fds[used++] = pollfd{socket_.fd(), POLLIN, 0};
    if (session_ && used < fds.size()) {
        short events = POLLIN;
        if (queued() > 0) events |= POLLOUT;
        fds[used++] = pollfd{session_->fd(), events, 0};
    }
    return used;
}

// The local keyboard's need, a key half received from the sysop, and the
// hello a new peer owes.
int AttachServer::wake_ms() const {
    int ms = local_.wake_ms();
    auto sooner = [this, &ms](Clock::time_point due) {
        int left = std::min(ms_until(clock_.now(), due), 1000);
        if (ms < 0 || left < ms) ms = left;
    };
    if (session_) {
        if (auto due = session_->keys.deadline()) sooner(*due);
        if (!session_->accepted) sooner(session_->hello_due);
    }
    return ms;
}

bool AttachServer::pump(KeyQueue& keys) {
    unsigned before = keys.size();
    bool brk = local_.pump(keys);
    if (keys.size() != before) last_from_client_ = false;
    if (socket_.fd() < 0) return brk;

    // One look at both sockets, so that a pump with nothing to do costs one
    // system call here.
    pollfd ready[2] = {{socket_.fd(), POLLIN, 0}, {session_ ? session_->fd() : -1, POLLIN, 0}};
    if (poll(ready, 2, 0) < 0) ready[0].revents = ready[1].revents = 0;
    // The sysop's connection first: one who has just detached must not hold
    // the place against the one attaching in the same look.
    if (session_) {
        before = keys.size();
        brk |= decode_typed(keys);
        if (ready[1].revents != 0) brk |= read_session(&keys);
        if (session_) {
            brk |= session_->keys.settle(clock_.now(), keys);
            if (!session_->accepted && clock_.now() >= session_->hello_due) drop();
        }
        if (keys.size() != before) last_from_client_ = true;
    }
    if (ready[0].revents != 0) accept_peers();
    if (queued() > 0) send_out();
    return brk;
}

// Takes every waiting peer: the first of the right user becomes the
// session, any other is told why not.
void AttachServer::accept_peers() {
    for (int i = 0; i < kPeersAtOnce; ++i) {
        UniqueFd fd(accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        uid_t uid = 0;
        const uid_t self = geteuid();
        if (!peer_uid(fd.get(), uid) || !peer_allowed(uid, self)) {
            refuse(std::move(fd), "This door's console takes only its own user (uid " +
                                      std::to_string(self) + ") or root.");
        } else if (session_) {
            refuse(std::move(fd), "Another sysop is attached to this door's console.");
        } else {
            session_ = std::make_unique<Session>(
                std::move(fd), escape_ms_, clock_.now() + std::chrono::milliseconds(hello_ms_));
        }
    }
}

// A refusal fits an empty socket buffer whole, so it is sent at once. What
// the peer has sent is read first: closing on unread bytes would make the
// peer's read fail before it sees the line.
void AttachServer::refuse(UniqueFd peer, const std::string& line) {
    char junk[4096];
    for (int i = 0; i < 4 && read_some(peer.get(), junk, sizeof junk) > 0; ++i) {
    }
    std::string frame;
    attach::append_frame(frame, attach::kNotice, line);
    (void)!send(peer.get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Reads what the sysop sent. Keys go to `keys` through the decoder, or to
// the shell while it runs; returns whether Ctrl-Break was typed. The
// session is dropped at the end of the connection or on a broken frame.
bool AttachServer::read_session(KeyQueue* keys) {
    Session& s = *session_;
    bool brk = false;
    char buf[4096];
    for (int round = 0; round < kReadsAtOnce; ++round) {
        // While the shell, or the door, has not taken what was typed, the
        // sysop waits.
        if (s.shell >= 0 && s.to_shell.size() >= kMaxToShell) break;
        if (s.shell < 0 && !s.typed.empty()) break;
        ssize_t n = read_some(s.fd(), buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            drop();
            return brk;
        }
        if (n < 0) break;
        s.in.feed(buf, static_cast<size_t>(n));

        attach::Type type;
        std::string payload;
        attach::FrameReader::Result r;
        while ((r = s.in.next(type, payload)) == attach::FrameReader::Result::frame) {
            int rows = 0, cols = 0;
            std::string term;
            if (type == attach::kCharset && !s.accepted) {
                // One the door does not know leaves the default.
                attach::parse_charset(payload, s.charset);
            } else if (type == attach::kHello && !s.accepted) {
                if (!attach::parse_hello(payload, rows, cols, term)) {
                    drop();
                    return brk;
                }
                start_view(term, rows, cols);
                if (!session_) return brk;
            } else if (type == attach::kSize && s.accepted) {
                // Only the last of several sizes is drawn for.
                if (!attach::parse_size(payload, rows, cols)) continue;
                s.rows = rows;
                s.cols = cols;
                s.resized = true;
            } else if (type == attach::kKeys && s.accepted) {
                if (s.shell >= 0) {
                    s.to_shell.append(payload);
                } else if (keys != nullptr) {
                    s.typed.append(payload);
                }
            }
        }
        if (r == attach::FrameReader::Result::error) {
            drop();
            return brk;
        }
        if (keys != nullptr) brk |= decode_typed(*keys);
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
    if (s.resized) apply_size();
    return brk;
}

// The attached terminal's new size: the shell's terminal gets it, or the
// picture is drawn again for it.
void AttachServer::apply_size() {
    Session& s = *session_;
    s.resized = false;
    if (s.shell >= 0) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(s.rows);
        ws.ws_col = static_cast<unsigned short>(s.cols);
        ioctl(s.shell, TIOCSWINSZ, &ws);
    } else {
        s.view.resize_stream(s.rows, s.cols, console_.screen());
        drain_view();
    }
}

// What the sysop typed goes through the decoder as far as the keyboard
// buffer has room (a byte gives at most one key, and an Esc held from before
// one more); the rest waits, as a paste on the local terminal does. A byte
// at a time, so that an extended key holding the buffer leaves what was
// typed after it here, for the shell it may start.
bool AttachServer::decode_typed(KeyQueue& keys) {
    Session& s = *session_;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.typed.data());
    bool brk = false;
    size_t used = 0;
    for (; used < s.typed.size() && keys.room() > 1; ++used)
        brk |= s.keys.feed({bytes + used, 1}, clock_.now(), keys);
    s.typed.erase(0, used);
    return brk;
}

// The picture for the sysop's terminal, drawn into a string that the server
// carries on to the socket.
void AttachServer::start_view(const std::string& term, int rows, int cols) {
    Session& s = *session_;
    s.rows = rows;
    s.cols = cols;
    s.term = term;
    if (!s.view.start_stream(term.c_str(), rows, cols, s.charset, console_.screen(), s.drawn)) {
        refuse(std::move(s.connection),
               "The terminal type \"" + term +
                   "\" cannot place the cursor; attach from a terminal that can "
                   "(TERM=xterm-256color, say).");
        drop();
        return;
    }
    s.accepted = true;
    attach::append_frame(s.out, attach::kAccept, {});
    drain_view();
}

// What the view drew so far, as one display frame: a whole update, so the
// client never has half a control sequence on its terminal between frames.
void AttachServer::drain_view() {
    Session& s = *session_;
    if (s.drawn.empty()) return;
    attach::append_frame(s.out, attach::kDisplay, s.drawn);
    s.drawn.clear();
}

// Sends what the socket takes now. A client that has caught up after
// lagging gets the whole screen.
void AttachServer::send_out() {
    for (int round = 0; round < 2 && session_; ++round) {
        Session& s = *session_;
        while (s.out_at < s.out.size()) {
            ssize_t n = send(s.fd(), s.out.data() + s.out_at, s.out.size() - s.out_at,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                s.out_at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                drop();
                return;
            }
        }
        s.out.clear();
        s.out_at = 0;
        if (!s.behind || s.shell >= 0) return;
        s.behind = false;
        redraw();
    }
}

void AttachServer::redraw() {
    session_->view.resized(console_.screen());
    drain_view();
}

void AttachServer::draw(const console::Screen& screen, std::bitset<console::kRows> damage) {
    if (!attached() || session_->shell >= 0) return;
    Session& s = *session_;
    if (!s.behind && queued() > kMaxQueued) s.behind = true;
    if (s.behind) return;
    if (damage.none()) return;
    s.view.draw(screen, damage);
    drain_view();
    send_out();
}

void AttachServer::drop() {
    session_.reset();
}

bool AttachServer::shell_here() const {
    return attached() && last_from_client_;
}

void AttachServer::shell_terminal(int& rows, int& cols, std::string& term) const {
    rows = session_ ? session_->rows : 25;
    cols = session_ ? session_->cols : 80;
    term = session_ ? session_->term : "vt100";
}

void AttachServer::shell_begin(int master) {
    if (!attached()) return;
    Session& s = *session_;
    s.view.suspend();
    drain_view();
    s.shell = master;
    // Keys typed after the hot key that started the shell are the shell's.
    s.to_shell = std::move(s.typed);
    s.typed.clear();
    send_out();
}

size_t AttachServer::shell_watch(std::span<pollfd> fds, size_t used) const {
    if (!session_ || session_->shell < 0) return used;
    const Session& s = *session_;
    if (used + 2 > fds.size()) return used;
    short to_client = s.to_shell.size() < kMaxToShell ? POLLIN : 0;
    if (queued() > 0) to_client |= POLLOUT;
    fds[used++] = pollfd{s.fd(), to_client, 0};
    short to_pty = queued() < kMaxQueued ? POLLIN : 0;
    if (!s.to_shell.empty()) to_pty |= POLLOUT;
    fds[used++] = pollfd{s.shell, to_pty, 0};
    return used;
}

bool AttachServer::shell_pump() {
    if (!session_ || session_->shell < 0) return false;
    read_session(nullptr);
    if (!session_) return false;
    Session& s = *session_;
    while (!s.to_shell.empty()) {
        ssize_t n = write(s.shell, s.to_shell.data(), s.to_shell.size());
        if (n > 0) {
            s.to_shell.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // full (EAGAIN), or the shell's side is gone
        }
    }
    char buf[16384];
    while (queued() < kMaxQueued) {
        ssize_t n = read_some(s.shell, buf, sizeof buf);
        if (n <= 0) break;  // nothing now, or nobody left on the pty (EIO)
        attach::append_frame(s.out, attach::kDisplay, {buf, static_cast<size_t>(n)});
    }
    send_out();
    return session_ != nullptr;
}

void AttachServer::shell_end() {
    if (!session_ || session_->shell < 0) return;
    Session& s = *session_;
    // What is left on the pty, as far as it fits: a job the shell left
    // running may go on writing there.
    char buf[16384];
    ssize_t n;
    while (queued() < kMaxQueued && (n = read_some(s.shell, buf, sizeof buf)) > 0)
        attach::append_frame(s.out, attach::kDisplay, {buf, static_cast<size_t>(n)});
    s.shell = -1;
    s.to_shell.clear();
    s.view.resize_stream(s.rows, s.cols, console_.screen());
    s.view.resume(console_.screen());
    drain_view();
    send_out();
}

void AttachServer::end(int code) {
    if (attached()) {
        Session& s = *session_;
        s.view.stop();
        drain_view();
        attach::append_frame(s.out, attach::kNotice,
                             "The door has ended (exit code " + std::to_string(code) + ").");
        // A second at most for the last bytes; the run is over either way.
        const auto until = clock_.now() + std::chrono::seconds(1);
        while (session_ && queued() > 0) {
            int left = ms_until(clock_.now(), until);
            if (left <= 0) break;
            pollfd p{session_->fd(), POLLOUT, 0};
            clock_.wait(&p, 1, left);
            send_out();
        }
    }
    drop();
    socket_.close();
}

}  // namespace pc::attach
