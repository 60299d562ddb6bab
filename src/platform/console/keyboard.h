// keyboard.h - local keystrokes from the sysop's terminal.
#pragma once

#include "platform/console/key_decoder.h"
#include "platform/devices/devices.h"
#include "platform/host/clock.h"

namespace pc::console {

class Console;

// Reads the sysop's terminal while the console's display has it in raw mode,
// and turns what it sends into PC keystrokes (see KeyDecoder). Ctrl-C is
// the Ctrl-Break key.
class TerminalKeyboard : public Keyboard {
  public:
    // `clock` times the keys partly received.
    TerminalKeyboard(int fd, const Console& console, Clock& clock = system_clock(),
                     int escape_ms = KeyDecoder::kEscapeMs);
    int fd() const override;
    int wake_ms() const override;
    bool pump(KeyQueue& keys) override;
    void discard() override;

  private:
    void lost();

    int fd_;
    const Console& console_;
    Clock& clock_;
    KeyDecoder decoder_;
    bool gone_ = false;
};

// No local keyboard (the connection owns standard input, or there is no
// terminal at all).
class NoKeyboard : public Keyboard {
  public:
    bool pump(KeyQueue&) override { return false; }
    bool present() const override { return false; }
};

}  // namespace pc::console
