// sysop_log.cpp - where the sysop's transcript and lines go when standard
// error is no place for them.
#include "platform/machine/sysop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/settings.h"
#include "platform/machine/machine.h"

namespace pc {

UniqueFd open_sysop_log(std::string& why) {
    const char* name = value_or_null(settings().log);
    if (name == nullptr || *name == '\0') return UniqueFd();
    UniqueFd fd;
    if (std::strcmp(name, "off") != 0) {
        // Appended to, never truncated: one log may serve every call. A FIFO
        // or a device with nobody reading must not hold the door at the open.
        fd.reset(
            open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
        if (fd) {
            int flags = fcntl(fd.get(), F_GETFL);
            if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        } else {
            why = std::string("GAZETRON_LOG: cannot open ") + name + ": " + std::strerror(errno) +
                  "; the sysop's lines of this run go nowhere";
        }
    }
    if (!fd) fd.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    return fd;
}

}  // namespace pc
