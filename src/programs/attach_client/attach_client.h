// attach_client.h - `gazetron --attach PATH`: the sysop's terminal on a
// running door's console socket.
//
// The client tells the door its terminal type and size, puts the terminal in
// raw mode and relays both ways: what the door draws to the terminal, what
// the sysop types (and every resize) to the door. Ctrl-] detaches; the
// client also ends when the door ends or the connection breaks. The terminal
// gets its mode back at every end, signals and crashes included.
#pragma once

namespace attach_client {

// The byte that detaches: Ctrl-], as telnet has it.
inline constexpr unsigned char kDetachKey = 0x1D;

// Runs the client for `gazetron --attach PATH` (argv[1] is --attach).
// Returns the exit code: 0 after a detach or the door's end, 1 when the door
// refused or could not be reached, 2 on a wrong command line.
int attach_client(int argc, char** argv);

}  // namespace attach_client
