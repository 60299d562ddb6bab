// backends.h - the real connections a port setting can name.
//
// Each function only records what to open; the work happens in the
// backend's open() at the port's first initialisation, so a bad address or a
// missing device is reported through the driver's failure line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/backend.h"

namespace pc::serial {

// A serial line or pty at an absolute device path.
std::unique_ptr<Backend> make_device_backend(const std::string& path, LinkOptions link);
// Answers one call on host:port, then closes the listening socket.
std::unique_ptr<Backend> make_listen_backend(const std::string& host, uint16_t port,
                                             LinkOptions link);
// Dials host:port (10 s at most).
std::unique_ptr<Backend> make_connect_backend(const std::string& host, uint16_t port,
                                              LinkOptions link);
// Takes over descriptor `fd`, inherited from the BBS: tty semantics when it
// is a terminal, socket (or stream) semantics otherwise.
std::unique_ptr<Backend> make_inherited_backend(int fd, LinkOptions link);
// Reads standard input and writes standard output; neither is closed.
std::unique_ptr<Backend> make_stdio_backend(LinkOptions link);

}  // namespace pc::serial
