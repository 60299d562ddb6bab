// clock.h - the PC's clock: the system's.
#pragma once

#include <ctime>

#include "platform/devices/devices.h"

namespace pc {

// The system clock: local time of day, and poll for waiting. Both go
// through the standard clocks, so time-faking tools speed up long waits.
class SystemClock : public Clock {
  public:
    TimeOfDay time_of_day() override;
    time_point now() override;
    int wait(pollfd* fds, size_t count, int ms) override;
    int wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) override;
    int ms_to_next_second() override;

  private:
    // The local time of the second last read: the door reads the time of
    // day after every text it prints, and the time zone's rules need not
    // be worked out again within one second.
    time_t second_ = -1;
    tm local_{};
};

// The program's system clock.
Clock& system_clock();

}  // namespace pc
