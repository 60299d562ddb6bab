// stream_backend.h - the descriptor-based connections shared by the real
// backends.
//
// Once a backend has its descriptors (a device opened, a call accepted or
// dialled, a descriptor inherited, standard input and output), the work is
// the same and depends only on what the descriptor is:
//
//   tty with modem lines   carrier from DCD (TIOCMGET), DTR by TIOCMBIS/BIC
//   tty without them (pty) carrier = the other end is still open; lowering
//                          DTR closes our end so the far end sees a hang-up
//   socket                 carrier = not shut down, reset or closed; lowering
//                          DTR shuts the socket down
//   anything else (pipe)   as a pty: EOF or a hang-up ends it
//
// A tty is put in raw mode (line speed untouched) and its settings are put
// back at close; descriptor flags changed to non-blocking are put back too.
// "Output drained" includes the kernel's queue (TIOCOUTQ, which is SIOCOUTQ
// on sockets).
#pragma once

#include <termios.h>

#include "platform/serial/backend.h"

namespace pc::serial {

// Tells the sysop where the call on `fd` comes from ("COM1: call from
// 192.0.2.7:51234") when it is an Internet socket: whoever handed the call
// down may not have said so (systemd-socket-activate does not).
void say_caller_address(const OpenContext& ctx, int fd);

class StreamBackend : public Backend {
  public:
    explicit StreamBackend(LinkOptions link) : link_(link) {}
    ~StreamBackend() override;

    Io read(std::span<uint8_t> buf) override;
    Io write(std::span<const std::span<const uint8_t>> pieces) override;
    LineState status() override;
    void set_dtr(bool up) override;
    void purge_input() override;
    void close() override;
    void restore_now() noexcept override;
    int read_fd() const override { return rfd_; }
    int write_fd() const override { return wfd_; }
    bool telnet() const override { return link_.telnet; }
    bool utf8() const override { return link_.utf8; }

  protected:
    enum class Kind { none, tty_modem, tty_plain, socket, other };

    // Takes over `rfd` for reading and `wfd` for writing (the same for all
    // but stdio): classifies them, sets raw mode and non-blocking. `owns`
    // says whether close() closes them. Returns false with `failure.reason`
    // set when they cannot be used.
    bool adopt(int rfd, int wfd, bool owns, OpenFailure& failure);

    // Ends the connection for good after a hang-up: shuts a socket down,
    // else puts settings back and closes (or, when not owned, points the
    // descriptors at /dev/null so nothing more reaches the caller).
    void disconnect();

    int rfd_ = -1;
    int wfd_ = -1;

  private:
    // Saved state of one descriptor, put back at close.
    struct Saved {
        int fd = -1;
        int flags = -1;  // F_GETFL before we set O_NONBLOCK
        bool have_termios = false;
        termios tio{};
    };
    // Sets raw mode and O_NONBLOCK on `fd`, remembering what it was.
    bool prepare(int fd, Kind kind, Saved& saved, OpenFailure& failure);
    // Puts one descriptor's saved flags and settings back, once.
    static void restore(Saved& saved) noexcept;

    LinkOptions link_;
    bool owns_ = true;
    bool gone_ = false;
    Kind rkind_ = Kind::none;
    Kind wkind_ = Kind::none;
    Saved rsaved_, wsaved_;
};

}  // namespace pc::serial
