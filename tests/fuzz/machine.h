// machine.h - the simulated PC that the fuzz targets run door code on.
//
// The door's readers use program-wide state and end the program through
// dos_exit, so a target runs them on a model-only PC in its own process
// (simulated clock, console without display, a keyboard that answers every
// prompt with Enter, a serial driver with no ports in use) and catches the
// program end instead of dying.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Boots the PC once and makes a fresh private directory the current one.
void boot();

// A fresh PC: a blank screen and transcript, the clock back at noon.
void reboot();

// The private directory, with a trailing '/'.
const std::string& workdir();

// Runs `fn`. Returns true when it returned; false when it ended the program
// (its exit code in `code`), after which the PC is booted again and every
// file the door left open is closed.
bool run_door(void (*fn)(), int& code);

// Puts every variable of the door state back to its value at start-up.
void reset_door_state();

// A copy of the door state, to tell which variables a routine changed.
struct DoorState;
DoorState* snapshot_door_state();
// Names the variables whose value differs from the snapshot, skipping
// those listed in `allowed` (space-separated names); empty when none.
std::string changed_door_state(const DoorState* before, const char* allowed);
void free_door_state(DoorState* s);

// Writes a file of the private directory.
void write_file(const char* name, const uint8_t* data, size_t size);

// A file's bytes as DOS text mode reads them: CR dropped, Ctrl-Z ends them.
std::string dos_text(std::string_view file);

// DOS text in the pieces line reads of at most `most` characters take:
// through each line feed, or `most` characters when the line is longer.
std::vector<std::string> dos_lines(const std::string& text, size_t most);

// Writes the input as drop file `name` in the private directory and runs
// READINFO on it with `path` there; fails when READINFO ends the program,
// changes a variable other than those a drop file sets, or leaves a text
// unterminated. Returns the file's lines as text_lines gives them (80).
std::vector<std::string> read_drop_file(const char* name, const uint8_t* data, size_t size);

// DOS text as the newer drop-file readers take it: each line once, its
// first `keep` characters up to any zero byte, without the line feed.
std::vector<std::string> text_lines(const std::string& text, size_t keep);

// Fuzzed piece sizes of 1 to `most` bytes that add up to `total`.
std::vector<size_t> split(FuzzedDataProvider& in, size_t total, size_t most);

// Reports a broken invariant and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz

// Checks a condition that must always hold.
#define FUZZ_CHECK(cond, ...)                   \
    do {                                        \
        if (!(cond)) ::fuzz::fail(__VA_ARGS__); \
    } while (0)
