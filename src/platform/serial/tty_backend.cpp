// tty_backend.cpp - a port on a serial device or pty named by its path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/unique_fd.h"
#include "platform/serial/backends.h"
#include "platform/serial/stream_backend.h"

namespace pc::serial {
namespace {

class DeviceBackend final : public StreamBackend {
  public:
    DeviceBackend(std::string path, LinkOptions link)
        : StreamBackend(link), path_(std::move(path)) {}

    // Opens the device without making it our controlling terminal and
    // without waiting for carrier; raw mode, the speed as it is.
    bool open(const OpenContext&, OpenFailure& failure) override {
        failure.action = "cannot open " + path_;
        UniqueFd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            failure.reason = std::strerror(errno);
            return false;
        }
        if (!isatty(fd.get())) {
            failure.action = "cannot use " + path_;
            failure.reason = "not a serial line or terminal device";
            return false;
        }
        if (!adopt(fd.get(), fd.get(), true, failure)) {
            failure.action = "cannot set up " + path_;
            return false;
        }
        fd.release();  // the stream closes it from now on
        return true;
    }

  private:
    std::string path_;
};

}  // namespace

std::unique_ptr<Backend> make_device_backend(const std::string& path, LinkOptions link) {
    return std::make_unique<DeviceBackend>(path, link);
}

}  // namespace pc::serial
