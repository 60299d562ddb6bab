// settings.h - what a FOSSIL_COM<n> setting says a port is.
//
// Port n (0-based, COM n+1) is described by the environment variable
// FOSSIL_COM<n+1>; unset (or empty) means the Linux serial device
// /dev/ttyS<n>. The forms, each optionally followed by ",telnet" when the
// connection speaks telnet and ",utf8" when the caller's terminal expects
// UTF-8 rather than CP437 (either order, or both):
//
//   /dev/ttyUSB0          a serial line or pty (any absolute device path)
//   listen:HOST:PORT      answer one call on that address; listen:PORT is
//                         loopback (127.0.0.1)
//   connect:HOST:PORT     dial a server that carries the caller
//   fd:N                  a connection inherited from the BBS on descriptor N
//   stdio                 the door's standard input and output
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ("[::1]"); PORT is 1-65535. Keywords are matched without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::serial {

// Ports COM1 to COM255 (0-based 0 to 254).
inline constexpr int kPortCount = 255;

struct PortSetting {
    enum class Kind { device, listen, connect, fd, stdio };
    Kind kind = Kind::device;
    std::string path;   // device: the absolute path
    std::string host;   // listen, connect: name or address, brackets removed
    uint16_t port = 0;  // listen, connect: 1-65535
    int fd = -1;        // fd: the descriptor number
    bool telnet = false;
    bool utf8 = false;
};

// Parses one setting. Returns true and fills `out`, or false with `why` set
// to one sentence naming what is wrong (no trailing full stop).
bool parse_setting(std::string_view text, PortSetting& out, std::string& why);

// Whether `setting` names the file behind `fd`: fd:N of the same open file,
// or the device of the terminal `fd` is.
bool setting_is_descriptor(const PortSetting& setting, int fd);

// The setting a port has when FOSSIL_COM<n> is unset: "/dev/ttyS<n>" for
// 0-based port n.
std::string default_setting(int port);

// "host:port" as the sysop would write it, IPv6 in brackets: for messages.
std::string describe_address(const std::string& host, uint16_t port);

}  // namespace pc::serial
