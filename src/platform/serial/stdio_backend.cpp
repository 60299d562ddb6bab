// stdio_backend.cpp - a port on the door's standard input and output, as
// Linux BBS packages run native doors.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/host/signals.h"
#include "platform/serial/backends.h"
#include "platform/serial/stream_backend.h"

namespace pc::serial {
namespace {

class StdioBackend final : public StreamBackend {
  public:
    explicit StdioBackend(LinkOptions link) : StreamBackend(link) {}

    // Takes descriptors 0 and 1 as they are; they stay open after close(),
    // with their flags and terminal settings put back. One the door was
    // started without holds only /dev/null and carries no caller.
    bool open(const OpenContext& ctx, OpenFailure& failure) override {
        for (int fd : {0, 1}) {
            bool closed = standard_descriptor_was_closed(fd);
            if (closed || fcntl(fd, F_GETFD) < 0) {
                failure.action =
                    fd == 0 ? "cannot read standard input" : "cannot write standard output";
                failure.reason = std::strerror(closed ? EBADF : errno);
                return false;
            }
        }
        failure.action = "cannot use standard input and output";
        if (!adopt(0, 1, false, failure)) return false;
        say_caller_address(ctx, 0);
        return true;
    }
};

}  // namespace

std::unique_ptr<Backend> make_stdio_backend(LinkOptions link) {
    return std::make_unique<StdioBackend>(link);
}

}  // namespace pc::serial
