// driver.cpp - the FOSSIL services of interrupt 14h, the port rings and the
// pump that moves data between the rings and the connections.
//
// The PC's wait (Waiter) polls every descriptor and then calls pump() on
// this driver, so it re-enters the driver from inside int14 services that
// wait (02h, 03h, the first 04h of a listen: port). Every service therefore
// leaves the port consistent before it waits and reads the port's state
// afresh afterwards.
#include "platform/serial/driver.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <vector>

#include "platform/serial/backend.h"
#include "platform/serial/ring.h"
#include "platform/serial/settings.h"
#include "platform/serial/telnet.h"
#include "platform/serial/utf8_link.h"

namespace pc::serial {
namespace {

constexpr int kPorts = kPortCount;           // COM1..COM255
constexpr size_t kReceiveRing = 4096;        // received bytes the door has not read
constexpr int kStatusWaitMs = 10;            // a status request with output pending
constexpr int kReceiveWaitMs = 20;           // one pass of receive-with-wait
constexpr size_t kReadPerPump = 65536;       // bound on one pump's reading per port
constexpr size_t kFilterChunk = 16384;       // bytes filtered per write
constexpr std::chrono::seconds kStall{241};  // output that cannot move: the caller is gone
constexpr uint16_t kRevision = 5;
constexpr uint8_t kHighestService = 0x0B;

// Line status bits (AH) and modem status bits (AL) of services 02h/03h.
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kRoom = 0x20;
constexpr uint8_t kEmpty = 0x40;
constexpr uint8_t kTimeout = 0x80;
constexpr uint8_t kAlwaysSet = 0x08;
constexpr uint8_t kCarrier = 0x80;

// One COM port: its connection, its rings, its telnet filter and its UTF-8
// translation.
struct Port {
    enum class State {
        unopened,  // no initialisation yet
        opening,   // inside its first initialisation (may be waiting for a call)
        open,      // connected (or the connection has ended: see `gone`)
        failed,    // the last initialisation could not open it
        closed,    // closed at the program's end
    };
    State state = State::unopened;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<telnet::Filter> telnet;
    bool utf8 = false;  // translate between CP437 and the caller's UTF-8
    utf8::Encoder encoder;
    utf8::Decoder decoder;
    Ring tx, rx;
    std::vector<uint8_t> out;  // bytes taken from tx (filtered) or replies, not yet written
    size_t out_pos = 0;
    bool cancel_open = false;      // the program is ending: an open that waits gives up
    bool gone = false;             // the connection has ended for good
    size_t high_water = 0;         // tx fill at which transmit-no-wait writes at once
    Clock::time_point moved_at{};  // PC time output last moved, or had nothing waiting
    long queued = -1;              // the kernel's queue at the last status (-1: unknown)
    bool stalled = false;          // output stood still too long: no carrier from now on
    std::string name;              // "COM2", for what the driver says about it

    bool active() const { return state == State::open && !gone; }
    // The bytes on the wire differ from the door's: they go through `out`.
    bool filtered() const { return telnet || utf8; }
    bool out_pending() const { return out_pos < out.size(); }
    bool tx_pending() const { return !tx.empty() || out_pending(); }
    // Telnet replies still to send. A caller that floods negotiations and
    // never reads our answers is not read any further until they have gone,
    // so what it sends cannot make them grow without end.
    static constexpr size_t kReplyLimit = 4096;
    bool replies_backed_up() const { return out.size() - out_pos >= kReplyLimit; }
    bool may_read() const { return rx.room() > 0 && !replies_backed_up(); }
};

// "COMn" for 0-based port n.
std::string com_name(int n) {
    return "COM" + std::to_string(n + 1);
}

}  // namespace

struct Driver::Impl {
    SettingLookup lookup;
    std::map<int, std::string> assigned;  // settings the door gave ports
    BackendFactory factory;
    Waiter wait;
    Say say;
    Say report;
    Clock* clock = nullptr;
    std::array<std::unique_ptr<Port>, kPorts> ports;
    std::function<void(uint8_t service)> observe;
    std::vector<uint8_t> data, text, wire;  // filter scratch, kept to avoid allocations

    // The setting port n opens with: the door's, else the lookup's.
    std::string setting_of(int n) const {
        auto it = assigned.find(n);
        if (it != assigned.end()) return it->second;
        return lookup ? lookup(n) : default_setting(n);
    }

    // Tells the observer of the calls, when there is one.
    void record(uint8_t service) {
        if (observe) observe(service);
    }

    // The port DX names, made on first use; null past COM255.
    Port* port(uint16_t dx) {
        if (dx >= kPorts) return nullptr;
        Port* p = ports[dx].get();
        return p != nullptr ? p : make_port(dx);
    }
    [[gnu::noinline]] Port* make_port(uint16_t dx) {
        ports[dx] = std::make_unique<Port>();
        ports[dx]->name = com_name(dx);
        return ports[dx].get();
    }

    void say_line(const std::string& line) const {
        if (say) say(line);
    }
    void report_failure(const std::string& line) const {
        if (report)
            report(line);
        else
            say_line(line);
    }

    // The connection has ended: what is queued can never be delivered.
    static void lose(Port& p) {
        p.gone = true;
        p.tx.clear();
        p.out.clear();
        p.out_pos = 0;
    }

    Clock::time_point now() const { return clock->now(); }

    // Carrier and drain state of an open port.
    LineState line(Port& p) {
        if (p.state != Port::State::open) return {true, true};
        if (p.gone) return {false, true};
        LineState ls = p.backend->status();
        if (ls.ended) {
            lose(p);
            return ls;
        }
        watch_output(p, ls);
        if (p.stalled) ls.carrier = false;
        return ls;
    }

    // Output waiting that has not moved for kStall means the caller
    // has stopped taking it: the line then counts as lost. A kernel queue
    // that shrank since the last look has moved.
    void watch_output(Port& p, const LineState& ls) {
        Clock::time_point t = now();
        bool waiting = p.tx_pending() || !ls.output_drained;
        if (!waiting || (ls.queued >= 0 && p.queued >= 0 && ls.queued < p.queued)) p.moved_at = t;
        p.queued = ls.queued;
        if (waiting && !p.stalled && t - p.moved_at >= kStall) {
            p.stalled = true;
            say_line(p.name + ": the caller has taken no output for " +
                     std::to_string(kStall.count()) + " seconds");
        }
    }

    // Line status byte (AH): data waiting, room to send, nothing left to send.
    static uint8_t line_bits(Port& p, bool drained) {
        uint8_t ah = 0;
        if (!p.rx.empty()) ah |= kDataReady;
        if (!p.gone && !p.tx.full()) ah |= kRoom;
        if (!p.tx_pending() && (p.gone || drained)) ah |= kEmpty;
        return ah;
    }

    int transmit(REGS& r);
    size_t transmit_block(int port_number, std::span<const uint8_t> bytes);
    [[gnu::noinline]] void serve(REGS& r);
    void initialise(int n, Port& p, REGS& r);
    void status(Port& p, REGS& r);
    void receive(Port& p, REGS& r);
    void purge(Port& p);
    std::span<const uint8_t> incoming(Port& p, std::span<const uint8_t> in);
    void outgoing(Port& p, std::span<const uint8_t> in);
    bool pump_port(Port& p);
    void read_port(Port& p);
    bool write_port(Port& p);
    void close_port(Port& p);
};

// 04h: opens the port on its first call (or after a failed one), raises DTR,
// and answers the signature; a port that cannot be used says why and gives
// no signature.
void Driver::Impl::initialise(int n, Port& p, REGS& r) {
    if (p.state == Port::State::open) {
        if (!p.gone) p.backend->set_dtr(true);
        r.x.ax = p.backend->signature();
        r.h.bh = kRevision;
        r.h.bl = kHighestService;
        return;
    }
    if (p.state == Port::State::opening || p.state == Port::State::closed) {
        r.x.ax = 0;
        return;
    }
    std::string name = com_name(n);
    std::string setting = setting_of(n);
    std::string why;
    if (setting.empty()) {
        // No device is guessed for a port nobody set.
        p.state = Port::State::failed;
        report_failure(name + " has no line: FOSSIL_COM" + std::to_string(n + 1) + " is not set");
        r.x.ax = 0;
        return;
    }
    std::unique_ptr<Backend> backend = factory ? factory(n, setting, why) : nullptr;
    if (!backend) {
        p.state = Port::State::failed;
        if (why.empty()) why = "no connection can be made for it";
        report_failure("bad port setting \"" + setting + "\" for " + name + ": " + why);
        r.x.ax = 0;
        return;
    }
    p.backend = std::move(backend);
    p.state = Port::State::opening;
    p.cancel_open = false;
    OpenContext ctx{name, say, wait, [&p] { return p.cancel_open; }, clock};
    OpenFailure failure;
    bool ok = p.backend->open(ctx, failure);
    if (!ok) {
        p.backend->close();
        p.backend.reset();
        p.state = Port::State::failed;
        report_failure(failure.action + ": " + failure.reason + " (" + name + ", " + setting + ")");
        r.x.ax = 0;
        return;
    }
    p.tx = Ring(std::max<size_t>(1, p.backend->transmit_ring_size()));
    p.rx = Ring(kReceiveRing);
    p.high_water = std::max<size_t>(1, p.tx.capacity() * 3 / 4);
    p.out.clear();
    p.out_pos = 0;
    p.gone = false;
    p.moved_at = now();
    p.queued = -1;
    p.stalled = false;
    p.telnet.reset();
    p.utf8 = p.backend->utf8();
    p.encoder = {};
    p.decoder = {};
    if (p.backend->telnet()) {
        p.telnet = std::make_unique<telnet::Filter>();
        p.telnet->start(p.out);
    }
    p.state = Port::State::open;
    pump_port(p);
    r.x.ax = p.backend->signature();
    r.h.bh = kRevision;
    r.h.bl = kHighestService;
}

// 03h: pumps; with output still pending, waits a short while (through the
// PC's wait) so that a door polling status to drain does not spin.
void Driver::Impl::status(Port& p, REGS& r) {
    if (p.state != Port::State::open) {
        r.h.ah = kRoom | kEmpty;
        r.h.al = kAlwaysSet | kCarrier;
        return;
    }
    bool wrote = pump_port(p);
    LineState ls = line(p);
    // Wait when the ring still holds bytes, or when only the kernel's queue
    // does and this pump had nothing left to hand it.
    if (wait && (p.tx_pending() || (!ls.output_drained && !wrote))) {
        wait(kStatusWaitMs);
        ls = line(p);
    }
    r.h.ah = line_bits(p, ls.output_drained);
    r.h.al = kAlwaysSet | (ls.carrier ? kCarrier : 0);
}

// 02h: the next received byte, waiting for it while the carrier holds.
void Driver::Impl::receive(Port& p, REGS& r) {
    for (;;) {
        if (p.state != Port::State::open) {
            r.h.ah = kTimeout | kRoom | kEmpty;
            r.h.al = 0;
            return;
        }
        if (!p.rx.empty()) {
            r.h.al = static_cast<uint8_t>(p.rx.pop());
            r.h.ah = line_bits(p, true);
            return;
        }
        pump_port(p);
        if (!p.rx.empty()) continue;
        if (!line(p).carrier || !wait) {
            r.h.ah = kTimeout | line_bits(p, true);
            r.h.al = 0;
            return;
        }
        wait(kReceiveWaitMs);
    }
}

// 0Ah: drops the receive ring and everything the connection already holds
// for us (telnet commands in it are still answered), a character of UTF-8
// half received included.
void Driver::Impl::purge(Port& p) {
    if (!p.active()) {
        p.rx.clear();
        return;
    }
    p.rx.clear();
    std::array<uint8_t, 4096> buf;
    // Answers to a flood back up here as they do in read_port: past the limit
    // the rest stays unread until they have gone.
    for (size_t total = 0; total < kReadPerPump && p.active() && !p.replies_backed_up();) {
        Io io = p.backend->read(buf);
        if (io.state == Io::State::gone) {
            lose(p);
            break;
        }
        if (io.state != Io::State::ok || io.bytes == 0) break;
        if (p.telnet) {
            data.clear();
            p.telnet->receive(std::span<const uint8_t>(buf.data(), io.bytes), data, p.out);
        }
        total += io.bytes;
    }
    if (p.active()) p.backend->purge_input();
    p.rx.clear();
    p.decoder.reset();
    write_port(p);  // telnet answers found on the way
}

// What the caller sent as the door reads it: telnet commands removed first,
// then UTF-8 turned into CP437. Never longer than `in`.
std::span<const uint8_t> Driver::Impl::incoming(Port& p, std::span<const uint8_t> in) {
    if (p.telnet) {
        data.clear();
        p.telnet->receive(in, data, p.out);
        in = data;
    }
    if (p.utf8) {
        text.clear();
        p.decoder.decode(in, text);
        in = text;
    }
    return in;
}

// What the door sent as the connection carries it, appended to `out`:
// translated to UTF-8 first, then with telnet's 0xFF escaped.
void Driver::Impl::outgoing(Port& p, std::span<const uint8_t> in) {
    if (!p.utf8) {
        telnet::Filter::encode(in, p.out);
    } else if (!p.telnet) {
        p.encoder.encode(in, p.out);
    } else {
        wire.clear();
        p.encoder.encode(in, wire);
        telnet::Filter::encode(wire, p.out);
    }
}

// Reads what the connection has into the receive ring (through the telnet
// filter and the UTF-8 translation when the port has them).
void Driver::Impl::read_port(Port& p) {
    // What a filtered port reads lands here first: on the stack, where the
    // kernel touches only the bytes it gives, rather than in a heap buffer
    // sized (and so zeroed) to the ring's room.
    std::array<uint8_t, kReceiveRing> raw;
    for (size_t total = 0; p.active() && p.may_read() && total < kReadPerPump;) {
        Io io;
        if (p.filtered()) {
            io = p.backend->read(std::span<uint8_t>(raw.data(), std::min(p.rx.room(), raw.size())));
            // Never more than was read, so it fits.
            if (io.state == Io::State::ok)
                p.rx.push(incoming(p, std::span<const uint8_t>(raw.data(), io.bytes)));
        } else {
            io = p.backend->read(p.rx.writable()[0]);
            if (io.state == Io::State::ok) p.rx.commit(io.bytes);
        }
        if (io.state == Io::State::gone) {
            lose(p);
            return;
        }
        if (io.state != Io::State::ok || io.bytes == 0) return;
        total += io.bytes;
    }
}

// Writes as much of the transmit side as the connection takes, in one
// gather write of the ring's two halves (filtered ports: encoded chunks).
// Returns true when any byte left.
bool Driver::Impl::write_port(Port& p) {
    bool wrote = false;
    for (int round = 0; round < 4 && p.active() && p.tx_pending(); ++round) {
        if (p.filtered() && !p.out_pending()) {
            p.out.clear();
            p.out_pos = 0;
            size_t taken = 0;
            for (auto piece : p.tx.readable()) {
                auto part = piece.first(std::min(piece.size(), kFilterChunk - taken));
                outgoing(p, part);
                taken += part.size();
            }
            p.tx.consume(taken);
        }
        std::array<std::span<const uint8_t>, 3> pieces{
            std::span<const uint8_t>(p.out.data() + p.out_pos, p.out.size() - p.out_pos)};
        if (!p.filtered()) {
            auto halves = p.tx.readable();
            pieces[1] = halves[0];
            pieces[2] = halves[1];
        }
        size_t offered = pieces[0].size() + pieces[1].size() + pieces[2].size();
        Io io = p.backend->write(pieces);
        if (io.state == Io::State::gone) {
            lose(p);
            break;
        }
        if (io.state != Io::State::ok || io.bytes == 0) break;
        wrote = true;
        p.moved_at = now();
        size_t from_out = std::min(io.bytes, pieces[0].size());
        p.out_pos += from_out;
        if (!p.out_pending()) {
            p.out.clear();
            p.out_pos = 0;
        }
        p.tx.consume(io.bytes - from_out);
        if (io.bytes < offered) break;  // the connection is full for now
    }
    return wrote;
}

// Both directions of one port, without blocking; true when bytes left.
bool Driver::Impl::pump_port(Port& p) {
    if (!p.active()) return false;
    read_port(p);
    return write_port(p);
}

// Closes the connection and turns the port into a sink.
void Driver::Impl::close_port(Port& p) {
    if (p.backend) p.backend->close();
    p.backend.reset();
    p.telnet.reset();
    if (p.state == Port::State::open) lose(p);
    p.state = Port::State::closed;
}

Driver::Driver(SettingLookup lookup, BackendFactory factory, Waiter wait, Say say, Clock& clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->lookup = std::move(lookup);
    impl_->factory = std::move(factory);
    impl_->wait = std::move(wait);
    impl_->say = std::move(say);
    impl_->clock = &clock;
}

void Driver::assign(int port, std::string setting) {
    if (port < 0 || port >= kPorts) return;
    if (setting.empty())
        impl_->assigned.erase(port);
    else
        impl_->assigned[port] = std::move(setting);
}

std::string Driver::setting(int port) const {
    return impl_->setting_of(port);
}

// Sends what the connections take at once, then closes them.
Driver::~Driver() {
    close_all(0);
}

// 0Bh: appends the byte to the transmit ring when there is room; the ring
// goes out at once when it has filled to its high-water mark.
int Driver::Impl::transmit(REGS& r) {
    record(0x0B);
    Port* p = port(r.x.dx);
    if (p == nullptr) return r.x.ax;
    if (p->state != Port::State::open) return r.x.ax = 1;  // no connection: taken and dropped
    if (p->gone || p->backend->refuse_transmit() || !p->tx.push(r.h.al)) return r.x.ax = 0;
    r.x.ax = 1;
    if (p->tx.size() == p->high_water) write_port(*p);
    return 1;
}

// 19h: transmit-no-wait of a block, as that many 0Bh calls would take it,
// up to the first byte that finds the ring full.
size_t Driver::Impl::transmit_block(int port_number, std::span<const uint8_t> bytes) {
    record(0x19);
    Port* p = port(port_number);
    // No port, or no connection: taken (and dropped), as 0Bh answers.
    if (p == nullptr || p->state != Port::State::open) return bytes.size();
    if (p->gone || p->backend->refuse_transmit()) return 0;
    size_t done = 0;
    while (done < bytes.size()) {
        // In pieces that end at the high-water mark, where 0Bh writes.
        size_t want = bytes.size() - done;
        if (p->tx.size() < p->high_water) want = std::min(want, p->high_water - p->tx.size());
        size_t n = p->tx.push(bytes.subspan(done, want));
        done += n;
        if (n > 0 && p->tx.size() == p->high_water) write_port(*p);
        if (n < want) break;  // the ring is full
    }
    return done;
}

size_t Driver::write_block(int port, std::span<const uint8_t> bytes) {
    return impl_->transmit_block(port, bytes);
}

// Transmit-no-wait is the door's call for every byte it sends: it goes
// first, and the other services out of its way.
int Driver::int14(REGS& r) {
    if (r.h.ah == 0x0B) return impl_->transmit(r);
    impl_->serve(r);
    return r.x.ax;
}

// Every other service of interrupt 14h.
void Driver::Impl::serve(REGS& r) {
    Impl& d = *this;
    uint8_t service = r.h.ah;
    d.record(service);
    switch (service) {
        case 0x03: {  // request status
            if (Port* p = d.port(r.x.dx)) d.status(*p, r);
            return;
        }
        case 0x02: {  // receive character with wait
            if (Port* p = d.port(r.x.dx)) d.receive(*p, r);
            return;
        }
        case 0x04: {  // initialise
            Port* p = d.port(r.x.dx);
            if (p == nullptr) {
                d.report_failure("no port COM" + std::to_string(r.x.dx + 1) +
                                 ": this driver serves COM1 to COM255");
                r.x.ax = 0;
                return;
            }
            d.initialise(r.x.dx, *p, r);
            return;
        }
        case 0x05:  // de-initialise: the connection stays up
            return;
        case 0x06: {  // raise or lower DTR
            Port* p = d.port(r.x.dx);
            if (p == nullptr || !p->active()) return;
            p->backend->set_dtr(r.h.al != 0);
            d.pump_port(*p);  // a hang-up that ended the connection shows at once
            return;
        }
        case 0x0A: {  // purge input buffer
            if (Port* p = d.port(r.x.dx)) d.purge(*p);
            return;
        }
        default:  // not served: registers unchanged
            return;
    }
}

// POLLIN while the receive ring has room, POLLOUT while output is queued;
// a listen: port waiting for its call is watched for the call.
size_t Driver::watch(std::span<pollfd> fds, size_t used) const {
    for (const auto& slot : impl_->ports) {
        if (!slot || used >= fds.size()) continue;
        Port& p = *slot;
        if (p.state == Port::State::opening && p.backend) {
            int fd = p.backend->read_fd();
            if (fd >= 0) fds[used++] = pollfd{fd, POLLIN, 0};
            continue;
        }
        if (!p.active()) continue;
        int rfd = p.backend->read_fd(), wfd = p.backend->write_fd();
        short rev = (rfd >= 0 && p.may_read()) ? POLLIN : 0;
        short wev = (wfd >= 0 && p.tx_pending()) ? POLLOUT : 0;
        if (rfd == wfd) {
            rev |= wev;
            wev = 0;
        }
        // A descriptor with nothing wanted is left out: a hung-up one would
        // otherwise wake every poll while the door is not reading.
        if (rev) fds[used++] = pollfd{rfd, rev, 0};
        if (wev && used < fds.size()) fds[used++] = pollfd{wfd, wev, 0};
    }
    return used;
}

// Moves data on every connected port.
void Driver::pump() {
    for (auto& slot : impl_->ports)
        if (slot && slot->active()) impl_->pump_port(*slot);
}

bool Driver::input_waiting() const {
    for (const auto& slot : impl_->ports)
        if (slot && slot->state == Port::State::open && !slot->rx.empty()) return true;
    return false;
}

bool Driver::output_pending() const {
    for (const auto& slot : impl_->ports)
        if (slot && slot->active() && slot->tx_pending()) return true;
    return false;
}

// Lowers DTR everywhere, as 06h with AL=0 would; a port still waiting for
// its call stops waiting.
void Driver::hang_up_all() {
    for (auto& slot : impl_->ports) {
        if (slot && slot->state == Port::State::opening) slot->cancel_open = true;
        if (!slot || !slot->active()) continue;
        slot->backend->set_dtr(false);
        impl_->pump_port(*slot);
    }
}

// Sends what is left for at most `ms` (rings and the kernel's queues), then
// closes every connection.
void Driver::close_all(int ms) {
    Clock& clock = *impl_->clock;
    auto deadline = clock.now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        bool pending = false, progress = false;
        for (auto& slot : impl_->ports) {
            if (!slot || !slot->active()) continue;
            progress |= impl_->pump_port(*slot);
            if (slot->active() && (slot->tx_pending() || !impl_->line(*slot).output_drained))
                pending = true;
        }
        int left = ms_until(clock.now(), deadline);
        if (!pending || left <= 0) break;
        std::array<pollfd, 2 * kPorts> fds;
        size_t n = watch(fds, 0);
        if (n == 0) {
            if (!progress) break;  // nothing to wait on (the fake) and nothing moving
            continue;
        }
        clock.wait(fds.data(), n, std::min(left, kStatusWaitMs));
    }
    for (auto& slot : impl_->ports) {
        if (!slot || !slot->backend) continue;
        if (slot->state == Port::State::opening)
            slot->cancel_open = true;  // its open() is still running below us
        else
            impl_->close_port(*slot);
    }
}

void Driver::set_report(Say report) {
    impl_->report = std::move(report);
}

void Driver::observe_calls(std::function<void(uint8_t service)> observe) {
    impl_->observe = std::move(observe);
}

// Terminal settings back on every line, for the crash path.
void Driver::restore_lines() noexcept {
    for (auto& slot : impl_->ports)
        if (slot && slot->backend) slot->backend->restore_now();
}

}  // namespace pc::serial
