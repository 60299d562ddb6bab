// clock.cpp - the system clock and the simulated clock.
#include "platform/host/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace pc {

TimeOfDay SystemClock::time_of_day() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != second_) {
        localtime_r(&ts.tv_sec, &local_);
        second_ = ts.tv_sec;
    }
    return TimeOfDay{static_cast<uint8_t>(local_.tm_hour), static_cast<uint8_t>(local_.tm_min),
                     static_cast<uint8_t>(local_.tm_sec),
                     static_cast<uint8_t>(ts.tv_nsec / 10'000'000)};
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

Clock::time_point SystemClock::now() {
    return std::chrono::steady_clock::now();
}

int SystemClock::wait(pollfd* fds, size_t count, int ms) {
    // A signal ends the wait early; the caller looks at its flags then.
    int r = poll(fds, count, ms);
    return r < 0 ? 0 : r;
}

namespace {

int real_wait(pollfd* fds, size_t count, int ms, const sigset_t* mask) {
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    return ppoll(fds, count, ms < 0 ? nullptr : &left, mask);
}

}  // namespace

int SystemClock::wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) {
    return real_wait(fds, count, ms, mask);
}

// Rounded up, so that a wait of that long ends in the new second.
int SystemClock::ms_to_next_second() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int>((999'999'999 - ts.tv_nsec) / 1'000'000) + 1;
}

using namespace std::chrono_literals;

}  // namespace pc
