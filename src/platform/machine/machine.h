// machine.h - the one emulated PC and the parts it is made of.
//
// The services of pc.h are served by the installed Machine. Its parts are
// chosen at boot: the real terminal, clock and serial lines in the program
// (boot.cpp), simulated ones in the scenario tests. Door code never sees
// this header.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/devices/devices.h"

namespace pc {

namespace console {
class Console;
}  // namespace console
namespace attach {
class AttachServer;
}  // namespace attach
namespace serial {
class Driver;
}
struct DosFiles;

struct Machine {
    Clock* clock = nullptr;
    Keyboard* keyboard = nullptr;
    console::Console* console = nullptr;
    serial::Driver* serial = nullptr;
    // The sysop's console socket, when the run has one (it is the keyboard
    // then, wrapping the local one).
    attach::AttachServer* attached = nullptr;

    KeyQueue keys;
    // DOS looks for Ctrl-Break at its calls. The keyboard is read for it
    // once in key_check_calls calls, and then only if key_check_interval has
    // passed since it was last read there, so a door printing a page byte by
    // byte makes neither a system call nor a clock reading per byte. Every
    // wait reads the keyboard anyway. The program reads it every
    // kKeyCheckInterval; the simulated PC of the tests at every call.
    unsigned key_check_calls = 64;
    unsigned calls_since_key_check = 0;
    Clock::duration key_check_interval{};
    std::optional<Clock::time_point> last_key_check;  // none yet
    int pending_scan = -1;                            // scan code still to be read after a 0

    uint16_t stdout_info = 0x80D3;  // device information of handle 1

    // The console text services' colour (textcolor, textbackground).
    uint8_t text_attr = 0x07;  // light grey on black
    // The last directory dos_getcurdir reported, in full and in its DOS
    // form: DOS keeps 64 characters, and a host path may be longer, so
    // changing back to the reported form goes to the full one.
    std::string reported_dos, reported_host;

    // Where the sysop's shell reads (-1: nothing, it gets /dev/null) and
    // writes: the door's standard input and output, unless the caller's
    // connection has them.
    int sysop_input = 0;
    int sysop_output = 1;
    // The sysop's lines go into the console's transcript (the GAZETRON_LOG
    // file, or nowhere), not to standard error: it is the caller's line, or
    // the sysop keeps them out of the BBS's log.
    bool sysop_lines_in_console = false;
    // Standard error is the caller's line (decided with the seat).
    bool stderr_callers = false;
    // The sysop's lines go to the system log: GAZETRON_LOG=syslog, or
    // standard error is the caller's line and GAZETRON_LOG is unset.
    bool sysop_syslog = false;
    int node = 1;  // the node, for the system log

    // Where the caller is, for fossil_seat (pc.h); the real PC's. Unset on a
    // simulated PC. `seated` once it has been decided; an end before that
    // decides it for a local run.
    std::function<int(int how, int port, int handle, int node)> seat;
    bool seated = false;

    int (*break_handler)(void) = nullptr;
    void (*exit_handler)(void) = nullptr;
    bool in_exit_handler = false;
    int exit_code = 0;
    std::jmp_buf exit_jump;

    // Where dos_report's lines go when set (the scenario tests collect them);
    // unset: standard error, as report.h describes.
    std::function<void(std::string_view line)> report;

    // Called with the final code once the run is over, before the process
    // ends (the scenario tests collect their results here).
    std::function<void(int code)> on_end;

    // Told what the PC did ("raw on", "raw off", "ctrl-break", "exit
    // handler", "exit requested in handler", "end signal", "shell"), when
    // set: the scenario tests look at it; unset in the program.
    std::function<void(std::string_view event)> on_event;
    void note(std::string_view event) const {
        if (on_event) on_event(event);
    }

    // The DOS file handles (dosfile.cpp), made at the first file call.
    std::shared_ptr<DosFiles> dos_files;
    // A GAZETRON_NEWS_CHARSET of no use was reported (dosfile.cpp), once.
    bool news_charset_told = false;
    // An end request has been acted on, and the serial lines were hung up
    // for it (process.cpp).
    bool ending = false;
    bool hung_up_for_end = false;
    // The console is lent to the sysop's shell (shell.cpp): a stop of the
    // door leaves it as it is.
    bool console_lent = false;
    // Reports that came before the console had its place, and those held
    // while the display is drawn where they would go (report.cpp).
    std::string pending_reports, held_reports;

    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    // A machine that goes is no longer the installed one.
    ~Machine();

    // Decides where the caller is from the sysop's settings alone when the
    // program has not (a program without a drop file).
    void ensure_seated();
    // Waits up to `ms` for a key, a byte from the caller or room to send,
    // after flushing the display and the serial output; then moves what came.
    void idle(int ms);
    // The keyboard look of service_signals: reads it unless it was read less
    // than key_check_interval ago; a Ctrl-Break typed is raised.
    void look_at_keyboard();
};

// How often the program's keyboard is read during continuous output, so
// that a key or Ctrl-Break is seen within a few milliseconds.
inline constexpr std::chrono::milliseconds kKeyCheckInterval{2};

// The installed machine; install() once at boot.
extern Machine* installed_machine;
inline Machine& machine() {
    return *installed_machine;
}
void install(Machine* m);
bool machine_installed();

}  // namespace pc
