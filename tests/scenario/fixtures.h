// fixtures.h - small pieces the door scenarios share: drop files, keys.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace scenario {

// A drop file for PAT EXAMPLE on COM2; remote at 2400 or local, ANSI or not.
inline std::string drop_file(bool remote, bool ansi, int minutes = 30) {
    return lines({"HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM2", remote ? "2400 BAUD,N,8,1" : "0",
                  "0", "PAT", "EXAMPLE", "SOMEWHERE", ansi ? "1" : "0", "50",
                  std::to_string(minutes)});
}

// A local keystroke: an ASCII code, or an extended key by its scan code.
inline pc::Key ascii(char c) {
    return static_cast<unsigned char>(c);
}
inline pc::Key extended(unsigned scan) {
    return static_cast<pc::Key>(scan << 8);
}

enum : unsigned { kAltH = 0x23, kAltJ = 0x24, kAltC = 0x2E, kUp = 0x48, kDown = 0x50, kF1 = 0x3B };

// Local keys typed once `text` has reached the console `times` times.
inline KeyEvent keys_after(const std::string& text, std::vector<pc::Key> keys, int times = 1) {
    KeyEvent e;
    e.after_screen = text;
    e.times = times;
    e.keys = std::move(keys);
    return e;
}

// Local keys typed at a simulated time.
inline KeyEvent keys_at(double at, std::vector<pc::Key> keys) {
    KeyEvent e;
    e.at = at;
    e.keys = std::move(keys);
    return e;
}

// Local keys: choose `key` at the menu's n-th showing, Enter at the item's
// prompt.
inline std::vector<KeyEvent> sysop_reads(const std::string& order) {
    std::vector<KeyEvent> k;
    int n = 0;
    for (char key : order) {
        ++n;
        k.push_back(keys_after("Please select desired news item!", {ascii(key)}, n));
        k.push_back(keys_after("Hit [Enter] to continue", {13}, n));
    }
    return k;
}

// The caller types `bytes` once it has been sent `text`, or at `at`.
inline pc::serial::FakeEvent caller_types(const std::string& bytes, const std::string& text,
                                          double at = -1) {
    pc::serial::FakeEvent e;
    e.kind = pc::serial::FakeEvent::Kind::send;
    e.bytes = bytes;
    e.after_sent = text;
    e.at = at;
    return e;
}

// The carrier drops at `at` (< 0: at once) and comes back after `duration`
// seconds (< 0: never).
inline pc::serial::FakeEvent carrier_off(double at, double duration) {
    pc::serial::FakeEvent e;
    e.kind = pc::serial::FakeEvent::Kind::carrier_off;
    e.at = at;
    e.duration = duration;
    return e;
}

}  // namespace scenario
