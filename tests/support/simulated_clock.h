// simulated_clock.h - a clock for tests, that moves only when told or when
// the PC waits.
#pragma once

#include <chrono>
#include <vector>

#include "platform/devices/devices.h"

namespace pc {

// A clock that moves only when told: each reading adds a small step and a
// wait adds its whole time at once, so a four-minute idle runs in an instant.
// A wait ends early at a wake-up time, as a real one ends when the caller
// types: tests give the times at which their scripted events are due.
class SimulatedClock : public Clock {
  public:
    // `start` is the time of day at boot; `step` what each reading of the
    // time of day adds. The clock's own time starts at boot().
    explicit SimulatedClock(TimeOfDay start, duration step = std::chrono::milliseconds(10));
    TimeOfDay time_of_day() override;
    time_point now() override { return boot() + now_; }
    int wait(pollfd* fds, size_t count, int ms) override;
    // A real wait of at most kOutsidePatience; when nothing came in it, the
    // clock moves on by the whole `ms` (a bound of a second or of ten
    // passes in a blink for a child that does not answer).
    int wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) override;
    static constexpr std::chrono::milliseconds kOutsidePatience{300};
    int ms_to_next_second() override;
    void advance(duration d) { now_ += d; }
    // A wait that would pass `at` ends there.
    void wake_at(time_point at) { wakes_.push_back(at - boot()); }
    // The time point of boot: a fixed one, so that runs repeat exactly.
    static constexpr time_point boot() { return time_point{}; }
    // The time since boot in seconds, as the scripts of tests give times.
    double seconds_since_boot() const { return std::chrono::duration<double>(now_).count(); }
    time_point at_seconds(double since_boot) const {
        return boot() +
               std::chrono::duration_cast<duration>(std::chrono::duration<double>(since_boot));
    }

  private:
    duration start_;  // since midnight at boot
    duration step_;
    duration now_{};  // since boot
    std::vector<duration> wakes_;
};

}  // namespace pc
