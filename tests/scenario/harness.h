// harness.h - runs the real door on the simulated PC, one process a run.
//
// A scenario gives the command line, the files of the run's directory, the
// local keystrokes and the caller's script. The door runs in a child process
// of its own, so its program-wide state and its program end are real; the
// result is the exit code, what reached the local console, what the caller
// was sent, the final screen and the files as the run left them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support/serial_fake.h"

namespace scenario {

// Local keystrokes, typed once their cue has come.
struct KeyEvent {
    std::string after_sent;    // once the caller has been sent this text
    std::string after_screen;  // once this text has reached the console
    int times = 1;             // ... this often (a prompt shown for the n-th time)
    double at = -1;            // or at this simulated time, seconds since boot
    std::vector<pc::Key> keys;
    bool ctrl_break = false;  // the sysop presses Ctrl-Break
    bool end_signal = false;  // SIGTERM or SIGHUP arrives
};

struct Scenario {
    std::vector<std::string> args;             // argv[1] on
    std::map<std::string, std::string> files;  // path in the run's directory -> content
    std::vector<std::string> executables;      // files among them that can be run
    // Files among them last written this many seconds before the others,
    // which are all written at the same moment.
    std::map<std::string, int> older;
    std::map<std::string, std::string> env;  // set in the door's environment
    pc::serial::FakeScript caller;           // the caller behind every port
    std::vector<KeyEvent> keys;
    bool keyboard = true;  // false: nobody can type (standard input not a terminal)
    pc::TimeOfDay start{12, 0, 0, 0};
    uint16_t stdout_info = 0x80D3;  // device word of handle 1 at boot
    int timeout_seconds = 20;       // real time before the run is killed
    // Runs in the door's process as it ends; what it returns comes back as
    // Result::probe (for door state that shows nowhere else yet).
    std::function<std::string()> probe;
    // Runs in the door's process before the door starts (limits, rights).
    std::function<void()> prepare;
    // When set, runs in place of the door's entry point (with the same
    // simulated PC), for driving door routines that nothing calls yet.
    std::function<void()> program;
};

struct Result {
    int exit_code = -1;  // -1: killed or crashed (see `crash`)
    std::string crash;
    std::string stdout_bytes;  // what the door wrote to standard output
    std::string reports;       // the sysop's report lines (standard error)
    std::string console;       // every byte that reached the local console
    std::string caller;        // every byte the caller was sent
    int hangups = 0;
    std::string driver_calls;         // FOSSIL services called, "04 03 05"
    std::string log;                  // what the PC noted: raw mode, exit handler...
    uint16_t stdout_info = 0;         // device word of handle 1 at the end
    std::vector<std::string> screen;  // 25 rows of 80 CP437 bytes
    std::vector<std::string> attrs;   // 25 rows of 80 attribute bytes
    std::string probe;
    std::string dir;  // the run's directory; removed with the last copy of the result
    std::shared_ptr<void> cleanup;

    // A file of the run's directory as the run left it ("" when missing).
    std::string file(const std::string& name) const;
    bool has_file(const std::string& name) const;
    // How often `what` occurs in `text`.
    static int count(const std::string& text, const std::string& what);
};

Result run(const Scenario& s);
// Inside a run: what its PC did so far, a line an event (Result::log at the
// end).
const std::string& events_so_far();

// A drop file with the given lines, CR LF line ends.
std::string lines(const std::vector<std::string>& l, const char* eol = "\r\n");

}  // namespace scenario
