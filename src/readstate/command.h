// command.h - the sysop's program that runs when a caller has read the news.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace readstate {

// Splits a command line into words without a shell: blanks (spaces, tabs)
// separate words; within '...' every byte is literal; within "..." a
// backslash keeps the next " or \ literal; elsewhere a backslash keeps the
// next byte literal. Nothing is expanded ($, *, ~ are plain bytes). False
// (with the reason) for an unclosed quote, a trailing backslash or no word.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& why);

// Seconds the program may run before it is stopped (SIGTERM to its process
// group, SIGKILL a second later).
constexpr int kCommandSeconds = 10;

// Runs `words` (the program found on PATH when it has no slash) with the
// door's environment plus `extra`, standard input from /dev/null, standard
// output and error collected, no other descriptor of the door, in a process
// group of its own. Waits at most kCommandSeconds. Returns a one-line
// account of how it ended; `output` gets what it wrote (the first 4 KB).
std::string run_command(const std::vector<std::string>& words,
                        const std::vector<std::pair<std::string, std::string>>& extra,
                        std::string& output);

}  // namespace readstate
