// command.cpp - runs the sysop's GAZETRON_ON_COMPLETE program, bounded.
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/host/unique_fd.h"

extern char** environ;

namespace readstate {

namespace {

constexpr size_t kOutputBytes = 4096;

// The child's side: its own process group, /dev/null in, the pipe out,
// nothing else of the door's open, default signal handling. Only calls that
// are safe after fork; `argv` and `envp` were built before it.
[[noreturn]] void child(int out, int report, char* const* argv, char* const* envp) {
    setpgid(0, 0);
    int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
        int err = errno;
        (void)!write(report, &err, sizeof err);
        _exit(127);
    }
    // The caller's line and the door's other descriptors stay with the door.
    for (int fd = 3; fd < 1024; fd++)
        if (fd != report) ::close(fd);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv, envp);
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

// Whether the program has ended, without reaping it.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended";
}

}  // namespace

bool split_words(const std::string& line, std::vector<std::string>& words, std::string& why) {
    words.clear();
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                why = "a ' is not closed";
                return false;
            }
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i >= line.size()) {
                    why = "a \" is not closed";
                    return false;
                }
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    i++;
                word += line[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                why = "it ends in a backslash";
                return false;
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    if (words.empty()) {
        why = "it names no program";
        return false;
    }
    return true;
}

std::string run_command(const std::vector<std::string>& words,
                        const std::vector<std::pair<std::string, std::string>>& extra,
                        std::string& output) {
    output.clear();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; e++) {
        bool replaced = false;
        for (const auto& [name, value] : extra)
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
                replaced = true;
        if (!replaced) env_strings.emplace_back(*e);
    }
    for (const auto& [name, value] : extra) env_strings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pc::UniquePipe out(O_CLOEXEC), report(O_CLOEXEC);
    if (!out || !report) return std::string("cannot start: ") + strerror(errno);

    // A BBS may start the door with SIGCHLD ignored, which would reap the
    // program as it ends: its status lost, and its group's number free for
    // another process before the door is done with it.
    struct sigaction dfl_child {
    }, old_child{};
    dfl_child.sa_handler = SIG_DFL;
    sigemptyset(&dfl_child.sa_mask);
    sigaction(SIGCHLD, &dfl_child, &old_child);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        sigaction(SIGCHLD, &old_child, nullptr);
        return std::string("cannot start: ") + strerror(err);
    }
    if (pid == 0) child(out.write_end.get(), report.write_end.get(), argv.data(), envp.data());
    setpgid(pid, pid);  // also here, so the group exists before any kill
    out.write_end.reset();
    report.write_end.reset();

    // The report pipe closes on a successful exec; an errno comes through it
    // when the program could not be started.
    int err = 0;
    ssize_t got;
    do {
        got = read(report.read_end.get(), &err, sizeof err);
    } while (got < 0 && errno == EINTR);

    // Reads what the program wrote within `ms`; false when nothing came.
    auto take_output = [&](int ms) {
        struct pollfd p = {out.read_end.get(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[512];
        ssize_t n = read(out.read_end.get(), buf, sizeof buf);
        if (n > 0) {
            size_t room = kOutputBytes - output.size();
            output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
            return true;
        }
        if (n == 0 || errno != EINTR) out.read_end.reset();
        return false;
    };
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(kCommandSeconds);
    bool stopped = false;
    int status = 0;
    for (;;) {
        if (ended(pid)) break;
        auto now = clock::now();
        if (now >= deadline) {
            kill(-pid, SIGTERM);
            stopped = true;
            // A second more for it to go; then it is killed, with what it
            // started and left behind, while it is not yet reaped and so
            // the group's number cannot be another's.
            const auto grace = now + std::chrono::seconds(1);
            while (!ended(pid) && clock::now() < grace) usleep(20000);
            kill(-pid, SIGKILL);
            break;
        }
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (out.read_end) {
            // Woken by output or its end; the child's end is looked for at
            // least every 50 ms (its descendants may hold the pipe open).
            take_output(ms < 50 ? ms : 50);
        } else {
            usleep(20000);
        }
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGCHLD, &old_child, nullptr);
    // What it wrote just before it ended may still be in the pipe (a bounded
    // look: something it started may go on writing).
    for (size_t taken = 0; out.read_end && taken < kOutputBytes && take_output(0); taken += 512) {
    }
    if (got == static_cast<ssize_t>(sizeof err) && err != 0)
        return std::string("cannot start: ") + strerror(err);
    if (stopped)
        return "stopped after " + std::to_string(kCommandSeconds) + " s (" + status_text(status) +
               ")";
    return status_text(status);
}

}  // namespace readstate
