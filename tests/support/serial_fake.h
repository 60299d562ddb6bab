// serial_fake.h - a scripted caller for the scenario tests.
//
// Stands where a real connection would: it captures everything the door
// sends, feeds bytes from a script, and can drop the carrier, refuse bytes or
// give a wrong signature on cue. Cues are either a simulated time (seconds
// since the PC booted) or "once the caller has been sent this text".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/backend.h"  // make_fake hands out a Backend

namespace pc::serial {

class Backend;

struct FakeEvent {
    enum class Kind {
        send,          // the caller types `bytes`
        carrier_off,   // carrier drops; back after `duration` seconds (< 0: for good)
        refuse,        // the next `count` transmit offers are refused
        stop_reading,  // the caller takes no output; again after `duration` s (< 0: never)
    };
    Kind kind = Kind::send;
    // The cue: once the caller has been sent `after_sent` (searched in all
    // output so far), or at simulated time `at` (seconds since boot), or at
    // once when neither is given. The event fires once.
    // Events fire in the order of the script: an event's cue is only looked
    // at once the events before it have fired. When both `after_sent` and
    // `at` are given, both must hold.
    std::string after_sent;
    double at = -1;
    std::string bytes;
    double duration = -1;
    int count = 0;
};

struct FakeScript {
    std::vector<FakeEvent> events;
    uint16_t signature = 0x1954;  // what initialisation answers in AX
    int later_signature = -1;     // what later initialisations answer (-1: the same)
    bool open_fails = false;      // the port cannot be opened at all
    size_t ring_size = 4096;      // transmit ring of the driver for this port
    // Lowering DTR makes the caller's modem hang up: the carrier is then
    // gone for good. false keeps the carrier (a line whose modem ignores DTR).
    bool hangup_drops_carrier = true;
    // Lowering DTR ends the connection for good, as on a socket: the status
    // reports it ended from then on.
    bool hangup_ends_line = false;
    // The caller reads nothing: what the door sends is taken but stays
    // queued on the line, so the status never reports it drained.
    bool never_reads = false;
};

// What the caller saw, shared with the test after the run.
struct FakeCapture {
    std::string sent;  // every byte the door transmitted, in order
    int hangups = 0;   // DTR drops
};

// `now` gives the simulated time in seconds since boot. The fake never
// looks at real time: cues are checked whenever the driver uses the line.
// While the carrier is off the line takes no bytes (they wait in the
// driver's ring, as behind a modem that has stopped the flow) and delivers
// none of the caller's; `sent` holds only what reached the caller. A caller
// who has stopped reading takes no bytes either, with the carrier up.
std::unique_ptr<Backend> make_fake(const FakeScript& script, std::shared_ptr<FakeCapture> capture,
                                   std::function<double()> now);

}  // namespace pc::serial
