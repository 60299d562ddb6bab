// attach_socket.h - the file of the console socket: made private from the
// start, a stale one from a dead run replaced, a live one left alone, and
// removed again at every end of the run.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host/unique_fd.h"

namespace pc::attach {

// Whether a peer running as user `peer` may take the console of a door
// running as `self`: the door's own user, or root.
bool peer_allowed(uid_t peer, uid_t self);

// Whether a client running as `self` may take what a door running as `door`
// draws and give it its keys: a door of its own user or of root; root may
// look in on any door. Anyone who can make a socket at the path can stand
// in for a door.
bool door_trusted(uid_t door, uid_t self);

// The user id of the process at the other end of a connected Unix socket
// (SO_PEERCRED); false when the system cannot tell.
bool peer_uid(int fd, uid_t& uid);

class ConsoleSocket {
  public:
    ConsoleSocket() = default;
    ~ConsoleSocket() { close(); }
    ConsoleSocket(const ConsoleSocket&) = delete;
    ConsoleSocket& operator=(const ConsoleSocket&) = delete;

    // Listens at `path` (non-blocking, close-on-exec). The socket is created
    // with mode 0600. A socket there that nobody listens on any more is
    // replaced; one that answers, or a file that is no socket, is left as it
    // is. On failure returns false and `why` is a line for the sysop.
    // Only one console socket is open at a time.
    bool open(const std::string& path, std::string& why);
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // Closes the listener and removes the file, if it is still the one this
    // run made. Idempotent.
    void close();

  private:
    UniqueFd fd_;
    std::string path_;
};

// Removes the socket file of the open console socket from a signal handler
// (a crash): async-signal-safe, and only when the file is still this run's.
void remove_console_socket_now() noexcept;

}  // namespace pc::attach
