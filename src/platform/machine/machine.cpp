// machine.cpp - the installed PC, its keyboard buffer and its idle wait.
#include "platform/machine/machine.h"

#include <array>

#include "platform/console/console.h"
#include "platform/host/signals.h"
#include "platform/machine/process.h"
#include "platform/pc/pc.h"
#include "platform/serial/driver.h"

namespace pc {

Machine* installed_machine = nullptr;

Machine::~Machine() {
    if (installed_machine == this) installed_machine = nullptr;
}

void install(Machine* m) {
    installed_machine = m;
}
bool machine_installed() {
    return installed_machine != nullptr && installed_machine->serial != nullptr;
}

// One poll watches the keyboard (with the console socket), every serial line
// and the signals' wake-up pipe, so a key, a byte from the caller or an end
// request ends the wait at once while an idle door sleeps.
void Machine::ensure_seated() {
    if (seat && !seated) seat(SEAT_LOCAL, 0, -1, node);
}

void Machine::idle(int ms) {
    ensure_seated();
    console->flush();
    serial->pump();
    std::array<pollfd, 16> fds{};
    // A full or held keyboard buffer takes nothing more: what the sysop
    // typed waits in the terminal, and watching it would end every wait at
    // once.
    size_t n = keys.room() > 1 ? keyboard->watch(fds, 0) : 0;
    n = serial->watch(fds, n);
    size_t signals = n;
    if (signal_wake_fd() >= 0 && n < fds.size()) fds[n++] = {signal_wake_fd(), POLLIN, 0};
    int wake = keyboard->wake_ms();
    if (wake >= 0 && wake < ms) ms = wake;
    clock->wait(fds.data(), n, ms);
    if (signals < n && fds[signals].revents != 0) drain_signal_wakes();
    hang_up_on_end_request();
    if (keyboard->pump(keys)) request_break();
    serial->pump();
}

void Machine::look_at_keyboard() {
    if (key_check_interval > Clock::duration::zero()) {
        Clock::time_point now = clock->now();
        if (last_key_check && now - *last_key_check < key_check_interval) return;
        last_key_check = now;
    }
    if (keyboard->pump(keys)) request_break();
}

}  // namespace pc
