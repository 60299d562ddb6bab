// command.cpp - runs the sysop's GAZETRON_ON_COMPLETE program, bounded.
#include "command.h"

#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "platform/host/child.h"
#include "platform/host/clock.h"
#include "platform/machine/machine.h"

// Splits a command line into words and runs them as a child process bounded in time and output.
// split_words fills the list that run_command takes as its argument vector; run_command needs at
// least one word, which a true return from split_words guarantees. The outcome comes back as text
// for a message, and no state is kept between calls.
extern char** environ;

namespace readstate {

namespace {

constexpr size_t kOutputBytes = 4096;

// Takes a wait status, not a plain exit code: on Linux exit(3) arrives as 768 and reads "exit
// status 3".
std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended";
}

}  // namespace

// On false, `words` may still hold the words split off before the error, so use it only after
// true.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& why) {
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that a quoted empty word counts: prog '' gives two words,
    // the second empty.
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
            // Quoted text joins the word in progress: a'b c'd is the one word ab cd.
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i >= line.size()) {
                    why = "a \" is not closed";
                    return false;
                }
                if (line[i] == '"') break;
                // Stepping over the backslash here appends the next byte without testing it as the
                // closing quote.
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
        // The '=' test keeps a longer name that merely begins with this one.
        for (const auto& [name, value] : extra)
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
                replaced = true;
        if (!replaced) env_strings.emplace_back(*e);
    }
    for (const auto& [name, value] : extra) env_strings.push_back(name + "=" + value);
    // These pointers borrow from `words` and `env_strings`, so neither may change until run_child
    // returns.
    std::vector<char*> argv, envp;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pc::ChildProgram program;
    program.path = argv[0];
    program.argv = argv.data();
    program.envp = envp.data();
    program.search_path = true;
    pc::ChildBounds bounds;
    bounds.limit = std::chrono::seconds(kCommandSeconds);
    bounds.output_bytes = kOutputBytes;
    // The door's clock: the simulated PC of the tests lets the bound pass
    // in an instant.
    pc::Clock& clock = pc::machine_installed() ? *pc::machine().clock : pc::system_clock();
    pc::ChildResult r = pc::run_child(program, clock, bounds);
    output = std::move(r.output);
    if (!r.started) return std::string("cannot start: ") + strerror(r.error);
    // Checked before the plain status, to tell a program stopped at the limit from one that ended
    // by itself.
    if (r.stopped)
        return "stopped after " + std::to_string(kCommandSeconds) + " s (" + status_text(r.status) +
               ")";
    return status_text(r.status);
}

}  // namespace readstate
