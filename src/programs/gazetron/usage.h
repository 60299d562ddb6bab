// usage.h - what `gazetron --help` and `gazetron --version` print.
#pragma once

#include <string>

// Exit codes of the program's own command line, apart from the door's 0 to 3
// (which a BBS's batch file tests as "errorlevel N or more").
enum {
    EXIT_USAGE = 64,    // an option the program does not know
    EXIT_IOERROR = 74,  // the help or version text could not be written
};

// Whether `arg` is one of the options that print and end: -h, --help,
// --version.
bool is_info_option(const char* arg);
// Prints the help or version text that `arg` asks for on standard output;
// returns the exit code: 0, or EXIT_IOERROR when the text could not be
// written whole (a closed pipe, a full disk).
int print_info(const char* arg);

// An argument that looks like an option, not a drop-file directory: a dash
// and then something ("-" alone is a name).
bool looks_like_option(const char* arg);

// Whether the command line starts with --console but names no socket.
bool console_path_missing(int argc, char** argv);

// The place of a file the install puts under its prefix (`under_prefix`,
// e.g. "share/gazetron"): beside this program when it is installed, the
// source tree's `in_source` when it runs from the build tree, else
// `configured`.
std::string program_file(const char* under_prefix, const char* configured, const char* in_source);

// `gazetron --example DIR`: copies the example node to DIR (which must not
// exist or be empty). 0 done, 1 not done, 2 usage.
int example_command(int argc, char** argv);
