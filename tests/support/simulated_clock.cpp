// simulated_clock.cpp - a clock for tests.
#include "support/simulated_clock.h"

#include <algorithm>

namespace pc {

using namespace std::chrono_literals;

namespace {

int real_wait_ms(pollfd* fds, size_t count, int ms, const sigset_t* mask) {
    // ppoll takes seconds and nanoseconds apart: 1500 ms becomes 1 s and 500000000 ns.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    return ppoll(fds, count, ms < 0 ? nullptr : &left, mask);
}

}  // namespace

SimulatedClock::SimulatedClock(TimeOfDay start, duration step)
    : start_(std::chrono::hours(start.hour) + std::chrono::minutes(start.minute) +
             std::chrono::seconds(start.second) + start.hundredths * 10ms),
      step_(step) {}

TimeOfDay SimulatedClock::time_of_day() {
    // The step comes first, so even the first reading is one step past the start.
    now_ += step_;
    // The remainder wraps at midnight: 23:59:59.99 plus a 10 ms step reads 0:00:00.00.
    long hund = static_cast<long>((start_ + now_) / 10ms % (24 * 3600 * 100));
    return TimeOfDay{static_cast<uint8_t>(hund / 360000), static_cast<uint8_t>(hund / 6000 % 60),
                     static_cast<uint8_t>(hund / 100 % 60), static_cast<uint8_t>(hund % 100)};
}

int SimulatedClock::wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) {
    const int patience = static_cast<int>(kOutsidePatience.count());
    // A negative `ms` is cut to the patience too; if nothing comes, it returns 0 with the clock
    // unmoved.
    int r = real_wait_ms(fds, count, ms >= 0 && ms < patience ? ms : patience, mask);
    if (r == 0 && ms > 0) now_ += std::chrono::milliseconds(ms);
    return r;
}

int SimulatedClock::wait(pollfd* fds, size_t count, int ms) {
    for (size_t i = 0; i < count; i++) fds[i].revents = 0;
    duration until = now_ + std::chrono::milliseconds(ms);
    // Only wake-ups strictly ahead count, or one already reached would hold the clock there. At 2
    // s, a 5000 ms wait with wake-ups at 2, 4 and 6 s ends at 4 s.
    for (duration at : wakes_)
        if (at > now_ && at < until) until = at;
    now_ = until;
    return 0;
}

// Without a reading's step: asking changes nothing. A wait of the answer
// lands on the change itself.
int SimulatedClock::ms_to_next_second() {
    duration into = (start_ + now_) % 1s;
    // Rounded up, since a wait cut short would stop before the change.
    return std::clamp(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(1s - into).count()), 1, 1000);
}

}  // namespace pc
