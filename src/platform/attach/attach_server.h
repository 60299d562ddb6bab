// attach_server.h - the sysop's console on a socket.
//
// A door run that has a console socket serves it for the whole run: one
// sysop at a time attaches with `gazetron --attach PATH`, sees the door's
// whole screen (status bar included) drawn on their own terminal by the same
// renderer as the local terminal's, and types as on the local keyboard: the
// attached keys go through the same decoder into the same BIOS buffer, so
// hot keys and chat work alike. The server is both the PC's keyboard (it
// wraps the local one, whose keys keep coming) and a mirror of the console.
//
// Only the door's own user or root is taken (the peer's credentials are
// asked of the kernel), and one sysop at a time: any other peer gets a
// notice line and is closed. A peer that does not say hello soon is closed.
//
// Nothing here may hold the door up. The sockets are watched in the PC's one
// poll and every read and write is non-blocking. A client that stops reading
// only lags: once kMaxQueued bytes wait for it, nothing more is drawn for it,
// and when it has read them it gets the whole screen again.
//
// The sysop's shell can run on a pseudo-terminal relayed to the attached
// console instead of the local terminal (shell_here() and the shell_*
// calls, used by the shell service).
#pragma once

#include <bitset>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "platform/attach/attach_socket.h"
#include "platform/console/console.h"
#include "platform/console/key_decoder.h"
#include "platform/devices/devices.h"
#include "platform/host/clock.h"

namespace pc::attach {

class AttachServer final : public Keyboard, public console::Mirror {
  public:
    // Bytes waiting for a client beyond which its picture lags.
    static constexpr size_t kMaxQueued = 256 * 1024;
    // How long a new peer has to say hello.
    static constexpr int kHelloMs = 5000;

    // `local` is the local keyboard (NoKeyboard when there is none).
    // `clock` times the keys and the hello.
    AttachServer(console::Console& console, Keyboard& local, Clock& clock = system_clock(),
                 int escape_ms = console::KeyDecoder::kEscapeMs, int hello_ms = kHelloMs);
    ~AttachServer() override;
    AttachServer(const AttachServer&) = delete;
    AttachServer& operator=(const AttachServer&) = delete;

    // Listens at `path` (see ConsoleSocket::open); false with a line for the
    // sysop in `why` when it cannot.
    bool listen(const std::string& path, std::string& why);

    // The keyboard: the local one's descriptors and keys, the listener, and
    // the attached sysop's connection.
    size_t watch(std::span<pollfd> fds, size_t used) const override;
    int wake_ms() const override;
    bool pump(KeyQueue& keys) override;
    void discard() override { local_.discard(); }

    // The mirror: draws the changed rows for the attached sysop.
    void draw(const console::Screen& screen, std::bitset<console::kRows> damage) override;

    // A sysop is attached and sees the picture.
    bool attached() const;

    // The sysop's shell belongs on the attached console: a sysop is attached
    // and the last key came from there.
    bool shell_here() const;
    // The attached terminal's size and type, for the shell's
    // pseudo-terminal.
    void shell_terminal(int& rows, int& cols, std::string& term) const;
    // The shell starts on the pseudo-terminal `master` (non-blocking): the
    // picture is put away; from now on what the sysop types goes to `master`
    // as it is, and what the shell writes goes to the sysop.
    void shell_begin(int master);
    size_t shell_watch(std::span<pollfd> fds, size_t used) const;
    // Moves what is ready between the shell and the sysop; false once the
    // sysop has gone (detached), when the shell should be hung up.
    bool shell_pump();
    // The shell has ended: its last output goes out and the picture comes
    // back whole.
    void shell_end();

    // The run is over with `code`: the sysop's terminal gets its display
    // ended and a line saying so, within a second; the socket is removed.
    void end(int code);

  private:
    struct Session;

    void accept_peers();
    void refuse(UniqueFd peer, const std::string& line);
    bool read_session(KeyQueue* keys);
    bool decode_typed(KeyQueue& keys);
    void apply_size();
    void drop();
    void start_view(const std::string& term, int rows, int cols);
    void drain_view();
    void send_out();
    void redraw();
    size_t queued() const;

    console::Console& console_;
    Keyboard& local_;
    Clock& clock_;
    int escape_ms_;
    int hello_ms_;
    ConsoleSocket socket_;
    std::unique_ptr<Session> session_;
    bool last_from_client_ = false;
};

}  // namespace pc::attach
