// harness.cpp - the simulated PC for door scenarios, and the child process
// each scenario runs in.
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "door/door.h"
#include "door/state.h"
#include "platform/console/console.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/machine/dos.h"
#include "platform/pc/pc.h"
#include "platform/serial/backend.h"
#include "platform/serial/driver.h"
#include "support/call_log.h"
#include "support/simulated_clock.h"

namespace fs = std::filesystem;

namespace scenario {

namespace {

// The sysop's keyboard, typing on cue.
class ScriptedKeyboard : public pc::Keyboard {
  public:
    // fired_ takes its size from the member events_, not from the parameter, which has been moved
    // from by then. This relies on events_ being declared before fired_. The clock and console are
    // held by reference and must outlive the keyboard.
    ScriptedKeyboard(std::vector<KeyEvent> events, pc::SimulatedClock& clock,
                     std::shared_ptr<pc::serial::FakeCapture> caller,
                     const pc::console::Console& console)
        : events_(std::move(events)),
          fired_(events_.size(), false),
          clock_(clock),
          caller_(std::move(caller)),
          console_(console) {}

    bool present() const override { return present_; }
    void set_present(bool present) { present_ = present; }

    // Fires the events that are due, in order, and stops at the first that is not, so an event
    // waiting for text also holds back later ones whose time has come. All conditions an event
    // sets must hold; one without conditions fires at once. Returns true when a fired event asks
    // for Ctrl-Break.
    bool pump(pc::KeyQueue& keys) override {
        bool brk = false;
        for (size_t i = 0; i < events_.size(); i++) {
            const KeyEvent& e = events_[i];
            if (fired_[i]) continue;
            bool due = true;
            // Counts from the start of the run: with times at 2, the event waits until the text
            // has been sent twice, however long ago the first was.
            if (!e.after_sent.empty()) due = Result::count(caller_->sent, e.after_sent) >= e.times;
            if (due && !e.after_screen.empty())
                due = Result::count(console_.transcript(), e.after_screen) >= e.times;
            // A negative time means the event does not wait for the clock.
            if (due && e.at >= 0) due = clock_.seconds_since_boot() >= e.at;
            if (!due) break;  // keys come in the order written
            fired_[i] = true;
            for (pc::Key k : e.keys) keys.push(k);
            // One call can fire several events, so a break is kept even when a later event has
            // none.
            brk = brk || e.ctrl_break;
            if (e.end_signal) pc::request_end();
        }
        return brk;
    }

  private:
    std::vector<KeyEvent> events_;
    // Runs parallel to events_, index by index, so that each event types its keys once.
    std::vector<bool> fired_;
    pc::SimulatedClock& clock_;
    std::shared_ptr<pc::serial::FakeCapture> caller_;
    const pc::console::Console& console_;
    bool present_ = true;
};

// Makes missing directories first, so names such as "node/DOOR.SYS" work. Binary mode keeps CR LF
// as given.
void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << data;
}

// A file that does not exist reads as an empty string. The parent relies on this when a child died
// before writing its results.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What the PC of this run did, a line an event (Machine::on_event).
std::string events;

// The child: boots the simulated PC in the run's directory and runs the door.
[[noreturn]] void child(const Scenario& s, const fs::path& dir, const fs::path& out) {
    // The door's relative paths start from the run's directory. On failure _exit leaves at once,
    // without running the exit handlers copied from the test process, and the parent sees exit
    // code 120.
    if (chdir(dir.c_str()) != 0) _exit(120);
    // The door's own settings come from the scenario alone, whatever the
    // environment of the tests holds; the rest of s.env is the door's
    // environment.
    pc::Settings settings;
    // Names that set_setting does not accept go into the real environment.
    for (const auto& [name, value] : s.env)
        if (!pc::set_setting(settings, name, value)) setenv(name.c_str(), value.c_str(), 1);
    pc::install_settings(std::move(settings));
    // Writing to a pipe with no reader now returns an error instead of killing the child.
    signal(SIGPIPE, SIG_IGN);

    // The machine keeps plain pointers to these objects, and on_end still uses them while the run
    // ends, so they are static and not tied to this function's frame. It also lets the lambdas
    // below use them without a capture.
    static pc::Machine m;
    static pc::SimulatedClock clock(s.start);
    static pc::console::Console cons(pc::console::DisplayKind::none, -1, clock);
    // Shared by the fake caller, the keyboard's cues and the saving of results, so all three see
    // the same sent bytes.
    auto capture = std::make_shared<pc::serial::FakeCapture>();
    static ScriptedKeyboard keyboard(s.keys, clock, capture, cons);
    keyboard.set_present(s.keyboard);
    pc::serial::FakeScript script = s.caller;

    // Answers for a port without any outside setting: port 0 gives "fake:0". The opener below
    // ignores both port and setting, so whichever port the door opens meets the same scripted
    // caller.
    static pc::serial::Driver driver([](int port) { return "fake:" + std::to_string(port); },
                                     [script, capture](int, std::string_view, std::string&) {
                                         return pc::serial::make_fake(script, capture, [] {
                                             return clock.seconds_since_boot();
                                         });
                                     },
                                     [](int ms) { pc::machine().idle(ms); },
                                     [](std::string_view line) {
                                         pc::stdout_write(line.data(), line.size());
                                         pc::stdout_write("\n", 1);
                                     },
                                     clock);

    static pc::serial::CallLog calls;
    driver.observe_calls([](uint8_t service) { calls.add(service); });
    m.on_event = [](std::string_view event) {
        events.append(event);
        events.push_back('\n');
    };
    driver.set_report([](std::string_view line) {
        // A string_view need not end in a zero byte, so its length goes along. Passing it as an
        // argument also keeps a percent sign in the text from being read as a format.
        dos_report("%.*s", static_cast<int>(line.size()), line.data());
    });
    // A wait ends when a scripted key or caller event falls due, as a real
    // wait ends when the sysop or the caller types.
    for (const KeyEvent& e : s.keys)
        if (e.at >= 0) clock.wake_at(clock.at_seconds(e.at));
    for (const pc::serial::FakeEvent& e : script.events)
        if (e.at >= 0) clock.wake_at(clock.at_seconds(e.at));
    m.clock = &clock;
    m.console = &cons;
    m.keyboard = &keyboard;
    m.serial = &driver;
    m.stdout_info = s.stdout_info;
    m.key_check_calls = 1;
    static std::string reports;
    m.report = [](std::string_view line) { reports.append(line); };
    std::function<std::string()> probe = s.probe;
    // The child's memory is gone once it exits, so each result is written to a file in out, which
    // run() reads afterwards. That directory is apart from the door's, so these files never mix
    // with the door's own.
    m.on_end = [out, capture, probe](int) {
        // The results are written whatever limit the scenario set on files.
        struct rlimit files {};
        if (getrlimit(RLIMIT_FSIZE, &files) == 0) {
            // A process may raise its soft limit up to the hard one without privilege, so this
            // works as long as a scenario lowers only the soft limit.
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_FSIZE, &files);
        }
        // Comes first, so anything the probe prints or reports is still part of the results saved
        // below.
        if (probe) write_file(out / "probe", probe());
        pc::Machine& mm = pc::machine();
        write_file(out / "stdout", mm.console->stdout_bytes());
        write_file(out / "reports", reports);
        write_file(out / "console", mm.console->transcript());
        write_file(out / "caller", capture->sent);
        write_file(out / "hangups", std::to_string(capture->hangups));
        write_file(out / "calls", calls.text);
        write_file(out / "log", events);
        write_file(out / "info", std::to_string(mm.stdout_info));
        std::string screen, attrs;
        const pc::console::Screen& sc = mm.console->screen();
        for (int r = 0; r < pc::console::kRows; r++)
            for (int c = 0; c < pc::console::kCols; c++) {
                // The cells go out row by row without line ends; run() cuts the text back into
                // rows of 80.
                screen += static_cast<char>(sc.at(r, c).ch);
                attrs += static_cast<char>(sc.at(r, c).attr);
            }
        write_file(out / "screen", screen);
        write_file(out / "attrs", attrs);
    };
    // Must follow the wiring above and precede prepare and the door, which may reach the PC
    // through pc::machine().
    pc::install(&m);
    if (s.prepare) s.prepare();

    if (s.program) {
        // As start-up would have: the call timer counts from here.
        rg.h.ah = 0x2C;
        // DOS service 2Ch returns the time of day: hour in CH, minute in CL, second in DH and
        // hundredths in DL.
        int86(0x21, &rg, &rg);
        starter = {rg.h.ch, rg.h.cl, rg.h.dh, rg.h.dl};
        s.program();
        // A program that returns normally ends here with code 0, which keeps it from running on
        // into door_main.
        dos_exit(0);
    }
    std::vector<std::string> args = s.args;
    args.insert(args.begin(), "gazetron");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change after this loop. The
    // closing null pointer is not counted in the size passed to door_main.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    dos_exit(door_main(static_cast<int>(args.size()), argv.data()));
}

}  // namespace

// The line end follows every line, the last one included; an empty list gives an empty string.
std::string lines(const std::vector<std::string>& l, const char* eol) {
    std::string s;
    for (const std::string& x : l) s += x + eol;
    return s;
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The text sought must not be
// empty, since the search would then never move on.
int Result::count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        n++;
    return n;
}

std::string Result::file(const std::string& name) const {
    return read_file(fs::path(dir) / name);
}
bool Result::has_file(const std::string& name) const {
    return fs::exists(fs::path(dir) / name);
}

// Sets up the files, forks a child that plays the scenario, waits for it and collects what it
// wrote. A crash or hang in the door thus ends only the child and comes back as text in crash.
Result run(const Scenario& s) {
    char dir_tmpl[] = "/tmp/gazetron-run-XXXXXX";
    char out_tmpl[] = "/tmp/gazetron-out-XXXXXX";
    fs::path dir = mkdtemp(dir_tmpl);
    fs::path out = mkdtemp(out_tmpl);
    for (const auto& [name, data] : s.files) write_file(dir / name, data);
    // Read once, so all files carry the same time stamp except those listed in older. An entry of
    // 60 there puts both stamps 60 seconds back.
    const timespec now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    for (const auto& [name, data] : s.files) {
        auto it = s.older.find(name);
        timespec when[2] = {now, now};
        if (it != s.older.end()) when[0].tv_sec = when[1].tv_sec = now.tv_sec - it->second;
        utimensat(AT_FDCWD, (dir / name).c_str(), when, 0);
    }
    for (const std::string& name : s.executables) chmod((dir / name).c_str(), 0755);

    // Output still buffered at the fork would be copied into the child and could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) child(s, dir, out);

    Result r;
    r.dir = dir;
    // The pointer is null, but its deleter still runs when the last copy of the result goes away.
    // Until then file() and has_file() can look into the directory.
    r.cleanup = std::shared_ptr<void>(nullptr, [dir](void*) { fs::remove_all(dir); });
    int status = 0;
    // Measured in real time, because the child's own clock is simulated and says nothing about a
    // hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.timeout_seconds);
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, so it does not stay behind as a zombie.
            waitpid(pid, &status, 0);
            r.crash = "killed after " + std::to_string(s.timeout_seconds) + " s: the run hung";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (r.crash.empty()) {
        if (WIFEXITED(status))
            r.exit_code = WEXITSTATUS(status);
        else
            r.crash = "died of signal " + std::to_string(WTERMSIG(status));
    }
    r.stdout_bytes = read_file(out / "stdout");
    r.reports = read_file(out / "reports");
    r.console = read_file(out / "console");
    r.caller = read_file(out / "caller");
    r.hangups = std::atoi(read_file(out / "hangups").c_str());
    r.driver_calls = read_file(out / "calls");
    r.log = read_file(out / "log");
    r.stdout_info = static_cast<uint16_t>(std::atoi(read_file(out / "info").c_str()));
    std::string screen = read_file(out / "screen"), attrs = read_file(out / "attrs");
    // 2000 is 25 rows of 80 cells. Without a full screen, as after a crash, both lists stay empty
    // and nothing is read past the end.
    for (int row = 0; row < pc::console::kRows && screen.size() >= 2000; row++) {
        // Built in place: GCC 12 reports a false -Wstringop-overread for
        // push_back(substr(...)) when it inlines across files.
        r.screen.emplace_back(screen, row * 80, 80);
        r.attrs.emplace_back(attrs, row * 80, 80);
    }
    r.probe = read_file(out / "probe");
    fs::remove_all(out);
    return r;
}

// Filled in the child only, so it is of use to code running there, such as a probe or program. In
// the test process it stays empty; there the same text arrives in the result's log.
const std::string& events_so_far() {
    return events;
}

}  // namespace scenario
