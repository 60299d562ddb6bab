// clock.cpp - the system clock and the simulated clock.
#include "platform/host/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace pc {

namespace {

double steady_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SystemClock::SystemClock() : boot_(steady_now()) {}

TimeOfDay SystemClock::time_of_day() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return TimeOfDay{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                     static_cast<uint8_t>(local.tm_sec),
                     static_cast<uint8_t>(ts.tv_nsec / 10'000'000)};
}

double SystemClock::seconds() {
    return steady_now() - boot_;
}

int SystemClock::wait(pollfd* fds, size_t count, int ms) {
    // A signal ends the wait early; the caller looks at its flags then.
    int r = poll(fds, count, ms);
    return r < 0 ? 0 : r;
}

// Rounded up, so that a wait of that long ends in the new second.
int SystemClock::ms_to_next_second() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int>((999'999'999 - ts.tv_nsec) / 1'000'000) + 1;
}

SimulatedClock::SimulatedClock(TimeOfDay start, double step)
    : start_(start.hour * 3600.0 + start.minute * 60.0 + start.second + start.hundredths / 100.0),
      step_(step) {}

TimeOfDay SimulatedClock::time_of_day() {
    now_ += step_;
    double t = std::fmod(start_ + now_, 86400.0);
    long hund = static_cast<long>(t * 100.0 + 1e-6);
    return TimeOfDay{static_cast<uint8_t>(hund / 360000), static_cast<uint8_t>(hund / 6000 % 60),
                     static_cast<uint8_t>(hund / 100 % 60), static_cast<uint8_t>(hund % 100)};
}

int SimulatedClock::wait(pollfd* fds, size_t count, int ms) {
    for (size_t i = 0; i < count; i++) fds[i].revents = 0;
    double until = now_ + ms / 1000.0;
    for (double at : wakes_)
        if (at > now_ && at < until) until = at;
    now_ = until;
    return 0;
}

// Without a reading's step: asking changes nothing. A wait of the answer
// lands on the change itself.
int SimulatedClock::ms_to_next_second() {
    double t = start_ + now_;
    double next = std::floor(t + 1e-6) + 1;
    return std::clamp(static_cast<int>(std::ceil((next - t) * 1000 - 1e-6)), 1, 1000);
}

}  // namespace pc
