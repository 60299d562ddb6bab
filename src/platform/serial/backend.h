// backend.h - the operations table behind one FOSSIL port.
//
// A backend is the connection of one port: a serial line, a pty, a TCP or
// inherited socket, standard input and output, or the scripted fake of the
// scenario tests. The driver (driver.cpp) holds the rings, the telnet filter,
// the UTF-8 translation and the FOSSIL semantics and talks to every backend
// through this table only, so it is tested once against all of them.
//
// Conventions: nothing here throws or blocks, except open(), which may wait
// for a call (through OpenContext::wait so the program stays responsive).
// Reads and writes never block; they answer `again` when the connection
// cannot move data right now and `gone` when it has ended for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/devices/devices.h"

namespace pc::serial {

// Outcome of one read or write.
struct Io {
    enum class State {
        ok,     // `bytes` were moved (at least one)
        again,  // nothing can move now; try after the next wait
        gone,   // the connection has ended (EOF, reset, hang-up); `error` holds errno or 0
    };
    State state = State::again;
    size_t bytes = 0;
    int error = 0;

    static Io ok(size_t n) { return {State::ok, n, 0}; }
    static Io again() { return {State::again, 0, 0}; }
    static Io gone(int err) { return {State::gone, 0, err}; }
};

// How the bytes on a connection are framed, from a setting's options. The
// driver does the filtering; the backend only carries the choice.
struct LinkOptions {
    bool telnet = false;  // the connection speaks telnet
    bool utf8 = false;    // the caller's terminal expects UTF-8, not CP437
};

// What the line reports now.
struct LineState {
    bool carrier = true;         // DCD, or "the other end is still there"
    bool output_drained = true;  // nothing waits in the kernel's or device's output queue
    bool ended = false;          // the connection is gone for good (not just DCD low)
    // Bytes in that queue when the line can tell (-1: it cannot), so that a
    // queue that shrinks shows the caller is still taking output.
    long queued = -1;
};

// Why a port could not be opened. The driver writes it to the local console
// as "COMn: <action> (<setting>): <reason>".
struct OpenFailure {
    std::string action;  // what was tried: "cannot connect to 127.0.0.1:2323"
    std::string reason;  // why it failed: usually strerror(errno)
};

// What open() may use while it works.
struct OpenContext {
    std::string port_name;                      // "COM2", for the lines it says
    std::function<void(std::string_view)> say;  // one line to the local console
    std::function<void(int ms)> wait;           // the PC's idle wait (keeps the program alive)
    // True once the program is being ended (hang_up_all): an open() that
    // waits must give up then.
    std::function<bool()> cancelled;
    Clock* clock = nullptr;  // the PC's clock, for the time an open may take
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Makes the connection (the first initialisation of the port). Returns
    // true when the port can be used; false with `failure` filled otherwise.
    // Raises DTR where the line has one.
    virtual bool open(const OpenContext& ctx, OpenFailure& failure) = 0;

    // Reads what is available into `buf` (never blocks).
    virtual Io read(std::span<uint8_t> buf) = 0;
    // Writes the pieces in order, as far as the connection takes them now, in
    // as few system calls as possible. `bytes` counts across the pieces.
    virtual Io write(std::span<const std::span<const uint8_t>> pieces) = 0;

    // Carrier and output-queue state, asked at every status request.
    virtual LineState status() = 0;

    // Raises (true) or lowers (false) DTR. Lowering hangs up: a serial line
    // drops DTR; a connection without modem lines is ended, after which
    // status() reports no carrier and read/write answer `gone`.
    virtual void set_dtr(bool up) = 0;

    // Discards what the kernel or device already holds as received input
    // that read() would not drain (a tty's input queue). The driver reads
    // and drops everything read() can see itself.
    virtual void purge_input() {}

    // Ends the connection and puts back what open() changed (terminal
    // settings, descriptor flags). Safe to call more than once.
    virtual void close() = 0;

    // Puts back the terminal settings open() changed without closing:
    // called from the program's crash path, so it only uses async-signal-safe
    // calls on state saved at open.
    virtual void restore_now() noexcept {}

    // Descriptors the PC's wait should poll: readable input, and room to
    // write. -1 when there is none (the fake). While open() waits for a call,
    // read_fd() is the listening socket.
    virtual int read_fd() const { return -1; }
    virtual int write_fd() const { return read_fd(); }

    // The word initialisation answers in AX (0x1954 for a working driver).
    virtual uint16_t signature() const { return 0x1954; }
    // Asked for every transmit-no-wait offer: true refuses that byte.
    virtual bool refuse_transmit() { return false; }
    // True when the connection speaks telnet (the driver filters it).
    virtual bool telnet() const { return false; }
    // True when the caller's terminal takes UTF-8 (the driver translates).
    virtual bool utf8() const { return false; }
    // Size of the port's transmit ring.
    virtual size_t transmit_ring_size() const { return 16384; }
};

}  // namespace pc::serial
