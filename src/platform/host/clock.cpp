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

SimulatedClock::SimulatedClock(TimeOfDay start, duration step)
    : start_(std::chrono::hours(start.hour) + std::chrono::minutes(start.minute) +
             std::chrono::seconds(start.second) + start.hundredths * 10ms),
      step_(step) {}

TimeOfDay SimulatedClock::time_of_day() {
    now_ += step_;
    long hund = static_cast<long>((start_ + now_) / 10ms % (24 * 3600 * 100));
    return TimeOfDay{static_cast<uint8_t>(hund / 360000), static_cast<uint8_t>(hund / 6000 % 60),
                     static_cast<uint8_t>(hund / 100 % 60), static_cast<uint8_t>(hund % 100)};
}

int SimulatedClock::wait_outside(pollfd* fds, size_t count, int ms, const sigset_t* mask) {
    const int patience = static_cast<int>(kOutsidePatience.count());
    int r = real_wait(fds, count, ms >= 0 && ms < patience ? ms : patience, mask);
    if (r == 0 && ms > 0) now_ += std::chrono::milliseconds(ms);
    return r;
}

int SimulatedClock::wait(pollfd* fds, size_t count, int ms) {
    for (size_t i = 0; i < count; i++) fds[i].revents = 0;
    duration until = now_ + std::chrono::milliseconds(ms);
    for (duration at : wakes_)
        if (at > now_ && at < until) until = at;
    now_ = until;
    return 0;
}

// Without a reading's step: asking changes nothing. A wait of the answer
// lands on the change itself.
int SimulatedClock::ms_to_next_second() {
    duration into = (start_ + now_) % 1s;
    return std::clamp(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(1s - into).count()), 1, 1000);
}

}  // namespace pc
