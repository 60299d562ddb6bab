// The sysop's command interpreter: which one runs, where, on what streams,
// and how its signals and the door's stay apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "harness.h"
#include "platform/machine/machine.h"
#include "platform/machine/process.h"
#include "platform/pc/pc.h"

using scenario::Result;
using scenario::Scenario;

namespace {

// What the program saw, for the probe.
std::string g_seen;

std::string here() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

void make_executable(const std::string& name) {
    chmod(name.c_str(), 0755);
}

// A run whose interpreter reads its commands from the file "cmds", so that
// none ever waits on the terminal the tests were started from.
Scenario with_script(const std::string& script) {
    Scenario s;
    s.files["shell.sh"] = "#!/bin/sh\n" + script;
    s.files["cmds"] = "echo \"$0\" > ran; exit 7\n";
    s.probe = [] { return g_seen + scenario::events_so_far(); };
    return s;
}

void read_commands_from_file() {
    int fd = open("cmds", O_RDONLY | O_CLOEXEC);
    pc::machine().sysop_input = fd;
}

bool file_has(const std::string& name, const std::string& what) {
    std::ifstream f(name);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find(what) != std::string::npos;
}

// Makes a new pty the door's controlling terminal, as the sysop's is, and
// the sysop's streams; returns the master side, or -1.
int sysop_on_a_pty() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    pc::machine().sysop_input = pc::machine().sysop_output = slave;
    return master;
}

}  // namespace

// COMSPEC runs with no arguments in the DOS current directory, and none of
// the door's descriptors reach it, however they were opened.
TEST(Shell, RunsComspecInTheCurrentDirectoryWithNothingOfTheDoorOpen) {
    Scenario s = with_script(
        "{ pwd; echo \"$0\"; echo \"$#\"; } > ran\n"
        "ls -l /proc/self/fd > fds\n"
        "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status > ignored\n"
        "exit 3\n");
    s.files["work/.keep"] = "";
    s.files["marker"] = "";
    s.program = [] {
        make_executable("shell.sh");
        setenv("COMSPEC", (here() + "/shell.sh").c_str(), 1);
        setenv("SHELL", "/nonexistent", 1);
        read_commands_from_file();
        int leaked = open("marker", O_RDONLY);  // no close-on-exec
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        dos_chdir("WORK");
        g_seen = "result " + std::to_string(dos_shell()) + "\n";
        close(leaked);
        dos_puts("back\n");
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_EQ(r.file("work/ran"), r.dir + "/work\n" + r.dir + "/shell.sh\n0\n");
    std::string fds = r.file("work/fds");
    EXPECT_NE(fds.find(" 2 ->"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    // The door ignores SIGPIPE; the sysop's pipelines must not.
    EXPECT_EQ(std::stoull("0" + r.file("work/ignored"), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(r.probe, "result 3\nshell\n");
    EXPECT_EQ(r.stdout_bytes, "back\r\n");
}

// Which interpreter: COMSPEC, else SHELL, else /bin/sh; set to nothing is
// not set. A COMSPEC that cannot run gives -1 and nothing runs instead.
TEST(Shell, PicksTheInterpreterAndReportsOneThatCannotStart) {
    struct Case {
        const char* comspec;  // nullptr: unset; "@" stands for the run's directory
        const char* shell;
        std::string ran;  // what the interpreter wrote to "ran" ("" nothing ran)
        int result;
    };
    const Case cases[] = {
        {"@/shell.sh", "/bin/false", "script\n", 5},
        {nullptr, "@/shell.sh", "script\n", 5},
        {"", "@/shell.sh", "script\n", 5},
        {nullptr, nullptr, "/bin/sh\n", 7},
        {"", "", "/bin/sh\n", 7},
        {"@/missing", "@/shell.sh", "", -1},
        {"@/plain.txt", "@/shell.sh", "", -1},  // not executable
        {"@/work", "@/shell.sh", "", -1},       // a directory
        {"@/nointerp.sh", "@/shell.sh", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.comspec ? c.comspec : "(unset)") << " / "
                                        << (c.shell ? c.shell : "(unset)"));
        Scenario s = with_script("echo script > ran; exit 5\n");
        s.files["plain.txt"] = "#!/bin/sh\necho plain > ran\n";
        s.files["nointerp.sh"] = "#!/nonexistent/interpreter\n";
        s.files["work/.keep"] = "";
        const Case* cp = &c;
        s.program = [cp] {
            make_executable("shell.sh");
            make_executable("nointerp.sh");
            auto set = [](const char* name, const char* value) {
                if (value == nullptr) {
                    unsetenv(name);
                    return;
                }
                std::string v = value;
                if (!v.empty() && v[0] == '@') v = here() + v.substr(1);
                setenv(name, v.c_str(), 1);
            };
            set("COMSPEC", cp->comspec);
            set("SHELL", cp->shell);
            read_commands_from_file();
            g_seen = std::to_string(dos_shell()) + "\n";
            dos_puts("door goes on\n");
        };
        Result r = scenario::run(s);
        ASSERT_EQ(r.exit_code, 0) << r.crash;
        EXPECT_EQ(r.file("ran"), c.ran);
        EXPECT_EQ(r.probe, std::to_string(c.result) + "\nshell\n");
        EXPECT_EQ(r.stdout_bytes, "door goes on\r\n");
    }
}

// Without a local keyboard the interpreter reads nothing, and writes where
// the sysop's picture goes.
TEST(Shell, RunsOnTheSysopsStreamsWhenTheDoorsAreTheCallers) {
    Scenario s = with_script(
        "ls -l /proc/self/fd/0 > ran\n"
        "echo to-the-sysop\n");
    s.program = [] {
        make_executable("shell.sh");
        setenv("COMSPEC", "./shell.sh", 1);
        dup2(open("cmds", O_RDONLY), 0);  // the door's own input, which is not the sysop's
        pc::machine().sysop_input = -1;
        pc::machine().sysop_output = open("sysop-out", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        g_seen = std::to_string(dos_shell()) + "\n";
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_NE(r.file("ran").find("-> /dev/null"), std::string::npos) << r.file("ran");
    EXPECT_EQ(r.file("sysop-out"), "to-the-sysop\n");
    EXPECT_EQ(r.probe, "0\nshell\n");
}

// Signals the parent made the program ignore stay ignored; the others
// whose default would end the program get the handler that puts the
// terminal back first, from the moment there is something outside the
// process to put back.
TEST(Shell, IgnoredSignalsStayIgnored) {
    Scenario s;
    s.probe = [] { return g_seen; };
    s.program = [] {
        signal(SIGUSR2, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        signal(SIGUSR1, SIG_DFL);
        pc::install_signal_handlers();
        struct sigaction before {};
        sigaction(SIGUSR1, nullptr, &before);
        g_seen = before.sa_handler == SIG_DFL ? "nothing to put back: default | " : "handled | ";
        pc::outside_changed();
        for (int sig : {SIGUSR2, SIGTSTP, SIGUSR1, SIGXCPU}) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            g_seen += now.sa_handler == SIG_IGN   ? "ignored "
                      : now.sa_handler == SIG_DFL ? "default "
                                                  : "handled ";
        }
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_EQ(r.probe, "nothing to put back: default | ignored ignored handled handled ");
}

// An interrupt meant for the interpreter's group never reaches the door:
// without a terminal it has a group of its own.
TEST(Shell, InterruptToTheInterpretersGroupLeavesTheDoorRunning) {
    Scenario s = with_script(
        "echo started > ran\n"
        "kill -INT 0\n"
        "echo not reached >> ran\n");
    s.program = [] {
        make_executable("shell.sh");
        setenv("COMSPEC", "./shell.sh", 1);
        read_commands_from_file();
        pc::install_signal_handlers();
        g_seen = std::to_string(dos_shell()) + "\n";
        dos_puts("door goes on\n");
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_EQ(r.file("ran"), "started\n");
    EXPECT_EQ(r.probe, "130\nshell\n");  // 128 + SIGINT; no Ctrl-Break in the door
    EXPECT_EQ(r.stdout_bytes, "door goes on\r\n");
}

// On a terminal the door holds, the interpreter gets its foreground: the
// terminal's Ctrl-C and Ctrl-Z reach the interpreter only, a stopped one is
// continued, and afterwards the door has the terminal back in its old mode.
TEST(Shell, TerminalKeysReachTheInterpreterAndTheTerminalComesBack) {
    Scenario s = with_script(
        // Waits on builtins only: a stop in the middle of starting a
        // command would stop its child, which the door cannot see.
        "trap 'int=1; echo int >> got' INT\n"
        "trap 'cont=1; echo cont >> got' CONT\n"
        "echo ready > ready\n"
        "until [ -n \"$int\" ]; do :; done\n"
        "until [ -n \"$cont\" ]; do :; done\n"
        "stty raw -echo\n"  // left for the door to undo
        "exit 4\n");
    s.program = [] {
        make_executable("shell.sh");
        setenv("COMSPEC", "./shell.sh", 1);
        pc::install_signal_handlers();
        int master = sysop_on_a_pty();
        if (master < 0) return;
        const int slave = pc::machine().sysop_input;
        termios before{};
        tcgetattr(slave, &before);
        // The sysop's thread must leave the child signals to the door's.
        sigset_t held, old;
        sigemptyset(&held);
        for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &old);
        std::thread sysop([master] {
            auto wait_for = [](const char* file, const char* what) {
                for (int i = 0; i < 1000 && !file_has(file, what); ++i) usleep(10000);
            };
            wait_for("ready", "ready");
            (void)!write(master, "\x03", 1);
            wait_for("got", "int");
            (void)!write(master, "\x1a", 1);
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        int result = dos_shell();
        sysop.join();
        termios after{};
        tcgetattr(slave, &after);
        g_seen =
            std::to_string(result) + (tcgetpgrp(slave) == getpgrp() ? " door has it" : "") +
            ((after.c_lflag & (ICANON | ECHO)) == (before.c_lflag & (ICANON | ECHO)) ? " mode back"
                                                                                     : "") +
            "\n";
        dos_puts("door goes on\n");
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_EQ(r.file("got"), "int\ncont\n");
    EXPECT_EQ(r.probe, "4 door has it mode back\nshell\n");
}

// Ctrl-Z can land while the interpreter is still being started, after it
// has the terminal and before its program runs: that stop is continued
// too, and the interpreter then runs as usual.
TEST(Shell, InterpreterStoppedBeforeItStartsIsContinued) {
    Scenario s = with_script("echo ran > ran\nexit 6\n");
    s.program = [] {
        make_executable("shell.sh");
        setenv("COMSPEC", "./shell.sh", 1);
        pc::install_signal_handlers();
        if (sysop_on_a_pty() < 0) return;
        // In the child of the door's next fork: the stop the terminal's
        // Ctrl-Z would give its foreground group.
        pthread_atfork(nullptr, nullptr, [] {
            setpgid(0, 0);
            raise(SIGTSTP);
        });
        g_seen = std::to_string(dos_shell()) + "\n";
        dos_puts("door goes on\n");
    };
    Result r = scenario::run(s);
    ASSERT_EQ(r.exit_code, 0) << r.crash;
    EXPECT_EQ(r.file("ran"), "ran\n");
    EXPECT_EQ(r.probe, "6\nshell\n");
    EXPECT_EQ(r.stdout_bytes, "door goes on\r\n");
}

// An end request while the interpreter runs hangs it up (killing one that
// ignores the hang-up) and the run ends with code 1.
TEST(Shell, EndRequestHangsTheInterpreterUpAndEndsTheRun) {
    struct Case {
        const char* script;
        const char* result;
    };
    const Case cases[] = {
        {"kill -TERM $PPID\nwhile :; do sleep 0.05; done\n", "129"},              // hung up
        {"trap '' HUP\nkill -HUP $PPID\nwhile :; do sleep 0.05; done\n", "137"},  // killed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Scenario s = with_script(c.script);
        s.program = [] {
            make_executable("shell.sh");
            setenv("COMSPEC", "./shell.sh", 1);
            read_commands_from_file();
            pc::install_signal_handlers();
            g_seen = std::to_string(dos_shell()) + "\n";
            dos_puts("not reached\n");
        };
        Result r = scenario::run(s);
        EXPECT_EQ(r.exit_code, 1) << r.crash;
        EXPECT_EQ(r.probe, std::string(c.result) + "\nshell\nend signal\n");
        EXPECT_EQ(r.stdout_bytes, "");
    }
}
