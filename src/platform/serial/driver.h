// driver.h - the emulated FOSSIL driver behind interrupt 14h.
//
// Serves the FOSSIL services the door uses (02h, 03h, 04h, 05h, 06h, 0Ah,
// 0Bh) for up to 255 ports. Port n (COM n+1) is described by the setting
// FOSSIL_COM<n+1>; see settings.h for its forms. A port is opened by its
// first initialisation (04h) and its connection lives until the program ends,
// so de-initialising for the sysop's shell never hangs the caller up.
//
// Each port has a transmit and a receive ring. Transmit-no-wait only appends
// to the ring; data moves between the rings and the connection in large
// reads and writes whenever the program waits (`pump`), never a system call
// per byte. The rings hold the door's own bytes: on a port with ,telnet or
// ,utf8 the filtering happens between the rings and the connection, so a
// transmit-no-wait offer is one byte of the door however many it becomes on
// the wire, and "nothing left to send" still means that all of it has gone.
// A status request that finds output still pending waits about
// 10 ms (through the Waiter) before it answers, so a door polling status to
// drain does not spin; receive-with-wait waits in 20 ms steps.
//
// A port whose initialisation fails says why on the local console, answers
// no signature (AX=0), and from then on reports an empty transmitter and a
// carrier and swallows what it is sent, so a door's exit handler can end.
// A port whose connection has ended reports no carrier and an empty
// transmitter, and refuses transmit-no-wait offers.
//
// A caller who stops reading must not hold the node for ever: a port with
// output waiting (in its ring or in the kernel's queue) that has not moved a
// byte of it for 241 seconds on the PC's clock reports no carrier from then
// on, so the door's carrier check ends the run as a lost carrier. Output
// that still moves, however slowly, never counts.
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/devices/devices.h"
#include "platform/devices/regs.h"
#include "platform/host/clock.h"
#include "platform/host/terminal_mode.h"
#include "platform/serial/backend.h"  // complete type for factories

namespace pc::serial {

class Backend;

// Makes the backend for a port from its setting (already looked up, with the
// default applied). Returns null and fills `why` when the setting cannot be
// used at all (bad syntax). Opening happens later, in Backend::open.
using BackendFactory =
    std::function<std::unique_ptr<Backend>(int port, std::string_view setting, std::string& why)>;

// Looks a setting up: FOSSIL_COM<n> for the program, a table for tests.
using SettingLookup = std::function<std::string(int port)>;

// Waits up to `ms` for something to do (a key, a byte from the caller, room
// to send) and pumps; provided by the PC so that one poll watches everything.
using Waiter = std::function<void(int ms)>;

// Writes one line to the local console (the sysop's side only).
using Say = std::function<void(std::string_view line)>;

class Driver {
  public:
    // `clock` measures the stalls and the time a close may take (the
    // simulated clock in scenario tests).
    Driver(SettingLookup lookup, BackendFactory factory, Waiter wait, Say say,
           Clock& clock = system_clock());
    ~Driver();

    // Gives port `port` the setting `setting` (settings.h forms) in place
    // of its lookup's, from its next opening on; an empty one gives it its
    // lookup's back.
    void assign(int port, std::string setting);
    // The setting port `port` opens with.
    std::string setting(int port) const;

    // Serves one interrupt 14h call: AH = service, DX = port, AL = argument.
    // Returns AX as the service leaves it.
    int int14(REGS& r);
    // FOSSIL write block (service 19h): transmit-no-wait of `bytes` to
    // 0-based port `port`, as many as the driver takes at once, as the same
    // number of 0Bh calls would take them up to the first refusal. Returns
    // how many it took.
    size_t write_block(int port, std::span<const uint8_t> bytes);

    // Adds the descriptors the open ports want watched to `fds` (from index
    // `used`, at most fds.size() in all); returns the new count.
    size_t watch(std::span<pollfd> fds, size_t used) const;
    // Moves data between rings and connections without blocking.
    void pump();
    // True when some port has received bytes waiting to be read.
    bool input_waiting() const;
    // True when some port still has bytes to send.
    bool output_pending() const;

    // Hangs every open connection up (the program is being ended by a
    // signal, as a hang-up would end it). A port still waiting for its call
    // (listen:) or dialling gives up, and its initialisation fails. May be
    // called from inside the Waiter; not from a signal handler.
    void hang_up_all();
    // Sends what is left within `ms`, then closes every connection.
    void close_all(int ms);

    // Where the lines go that say why a port could not be had (bad setting,
    // no device, address in use); unset: to `say` like the others.
    void set_report(Say report);

    // Calls `observe` with the service number (AH) of every call, in order;
    // none by default. The scenario tests check which calls a run made.
    void observe_calls(std::function<void(uint8_t service)> observe);

    // Puts the terminal settings of every serial line and pty back without
    // closing anything: for the crash path (async-signal-safe calls only).
    void restore_lines() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The factory the program uses: device paths, listen:, connect:, fd:, stdio
// and the ,telnet and ,utf8 options (settings.h).
BackendFactory real_backends();

// FOSSIL_COM<n> from the environment, defaulting to /dev/ttyS<n-1>.
SettingLookup environment_settings();

// True when the sysop set FOSSIL_COM<port+1> (non-empty) for 0-based `port`.
bool sysop_set_port(int port);

// True when some FOSSIL_COM<n> in the environment is the stdio form: the
// local console must then leave standard output to the caller.
bool stdio_in_environment();

// True when some port's setting (FOSSIL_COM<n>, or its default) is the file
// behind `fd` (fd:0, or the device of the terminal on standard input): what
// comes in there is the caller's, never the sysop's keys.
bool port_on_descriptor(int fd);

struct PortSetting;

// What a descriptor is (fstat, and TIOCGDEV for a character device).
using Identity = FileIdentity;
using pc::identity_of;
// setting_is_descriptor for `fd` whose identity is `id` already.
bool setting_is_descriptor(const PortSetting& setting, const Identity& id, int fd);

// port_on_descriptor for each of `fds`, whose identities are `ids`: each
// port's own descriptor or device is looked at once for all of them.
std::array<bool, 3> ports_on_descriptors(const std::array<int, 3>& fds,
                                         const std::array<Identity, 3>& ids);

}  // namespace pc::serial
