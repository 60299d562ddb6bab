// clock.h - the PC's clocks: the system's, and a simulated one for tests.
#pragma once

#include <vector>

#include "platform/devices/devices.h"

namespace pc {

// The system clock: local time of day, and poll for waiting. Both go
// through the standard clocks, so time-faking tools speed up long waits.
class SystemClock : public Clock {
  public:
    SystemClock();
    TimeOfDay time_of_day() override;
    double seconds() override;
    int wait(pollfd* fds, size_t count, int ms) override;
    int ms_to_next_second() override;

  private:
    double boot_;
};

// A clock that moves only when told: each reading adds a small step and a
// wait adds its whole time at once, so a four-minute idle runs in an instant.
// A wait ends early at a wake-up time, as a real one ends when the caller
// types: tests give the times at which their scripted events are due.
class SimulatedClock : public Clock {
  public:
    // `start` is the time of day at boot; `step` the seconds each reading
    // of the time of day adds.
    explicit SimulatedClock(TimeOfDay start, double step = 0.01);
    TimeOfDay time_of_day() override;
    double seconds() override { return now_; }
    int wait(pollfd* fds, size_t count, int ms) override;
    int ms_to_next_second() override;
    void advance(double secs) { now_ += secs; }
    // A wait that would pass `at` (seconds since boot) ends there.
    void wake_at(double at) { wakes_.push_back(at); }

  private:
    double start_;  // seconds since midnight at boot
    double step_;
    double now_ = 0;
    std::vector<double> wakes_;
};

}  // namespace pc
