// fd_output.cpp - writes that survive signals, full pipes and lost readers.
#include "platform/console/fd_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pc::console {

bool write_fully(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, 1000);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0 && (p.revents & POLLOUT)) continue;
            if (ready == 0) errno = EAGAIN;
        }
        if (n == 0) errno = EIO;
        return false;
    }
    return true;
}

void FdOutput::flush() {
    // A reader that is only slow loses this chunk; one that is gone (or a
    // descriptor that never worked) is not tried again.
    if (!buffer_.empty() && !broken_ && !write_fully(fd_, buffer_)) broken_ = errno != EAGAIN;
    buffer_.clear();
}

}  // namespace pc::console
