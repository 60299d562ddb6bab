// seat.h - where the caller is, and so where the sysop's screen, keys and
// lines may go.
//
// Decided once per run, after the drop file is read and before anything is
// written, from what the drop file says (a local or remote run, its port, a
// descriptor it names), the sysop's FOSSIL_COM<n> and what the standard
// descriptors are. A remote run whose port the sysop has not set is served
// on the descriptor the drop file names when that is a connection (a socket
// or a terminal), else on standard input and output when they are one (a
// socket, a terminal, pipes from a BBS); a serial device is never guessed.
// Where there is no connection the run is refused, with the reason. A local
// run on a BBS's terminal (standard input and output one terminal, standard
// error a pipe or socket) is served on standard input and output too.
#pragma once

#include <array>
#include <string>

#include "platform/serial/driver.h"

namespace pc {

struct Seating {
    int result = 0;    // 1: remote, on the port; 0: local; -1: refused
    std::string link;  // the port's setting from the drop file; "" for the sysop's own or none
    std::string why;   // a refusal's line for the sysop
    // Which of standard input, output and error are the caller's line.
    std::array<bool, 3> callers{};
    // The descriptors standing for them, and what each was when decided:
    // the decision's caller asks no more of them while they stay.
    std::array<int, 3> fds{};
    std::array<serial::Identity, 3> ids{};
    // Whether descriptor i (0-2) is a terminal.
    bool terminal(int i) const;
};

// The decision for fossil_seat's `how`, `port` and `handle` (pc.h), with
// `std_fds` standing for standard input, output and error.
Seating decide_seating(int how, int port, int handle, std::array<int, 3> std_fds = {0, 1, 2});

// What `fd` is when it is no connection ("a regular file", "a pipe", "not
// open"...), or "" for a socket or a terminal, and for a FIFO or pipe when
// `pipes_count`.
std::string not_a_connection(int fd, bool pipes_count);

}  // namespace pc
