// factory.cpp - the backend a port setting names, for the program.
#include "platform/serial/backends.h"
#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

namespace pc::serial {

// Parses the setting and records what to open; bad syntax gives no backend.
BackendFactory real_backends() {
    return [](int, std::string_view text, std::string& why) -> std::unique_ptr<Backend> {
        PortSetting s;
        if (!parse_setting(text, s, why)) return nullptr;
        switch (s.kind) {
            case PortSetting::Kind::device:
                return make_device_backend(s.path, {s.telnet, s.utf8});
            case PortSetting::Kind::listen:
                return make_listen_backend(s.host, s.port, {s.telnet, s.utf8});
            case PortSetting::Kind::connect:
                return make_connect_backend(s.host, s.port, {s.telnet, s.utf8});
            case PortSetting::Kind::fd:
                return make_inherited_backend(s.fd, {s.telnet, s.utf8});
            case PortSetting::Kind::stdio:
                return make_stdio_backend({s.telnet, s.utf8});
        }
        why = "unknown kind of setting";
        return nullptr;
    };
}

}  // namespace pc::serial
