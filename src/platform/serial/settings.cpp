// settings.cpp - parsing FOSSIL_COM<n> port settings.
#include "platform/serial/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/terminal_mode.h"
#include "platform/serial/driver.h"

namespace pc::serial {
namespace {

// Case-insensitive prefix test for the keywords.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// Case-insensitive equality for the keywords.
bool equals_word(std::string_view text, std::string_view word) {
    return text.size() == word.size() && starts_with_word(text, word);
}

// The text in double quotes, for messages. Built by appending because GCC 12
// at -O3 reports a false -Wrestrict on "literal" + std::string(...).
std::string quoted(std::string_view text) {
    std::string q;
    q.reserve(text.size() + 2);
    q += '"';
    q += text;
    q += '"';
    return q;
}

// Reads a decimal number made of digits only (no sign, no blanks).
bool parse_number(std::string_view text, long long max, long long& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// A host name or IPv4 address: letters, digits, dots, hyphens, underscores.
bool valid_host_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// The inside of "[...]": hex digits, colons, dots (an embedded IPv4) and an
// optional "%zone" of letters and digits.
bool valid_ipv6(std::string_view host) {
    if (host.empty() || host.size() > 64) return false;
    bool zone = false, colon = false;
    for (char c : host) {
        if (zone) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
                return false;
        } else if (c == '%') {
            zone = true;
        } else if (c == ':') {
            colon = true;
        } else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.') {
            return false;
        }
    }
    return colon;
}

// Parses "HOST:PORT" (or just "PORT" when `host_optional`) into the setting.
bool parse_address(std::string_view text, bool host_optional, PortSetting& out, std::string& why) {
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) {
            why = "the IPv6 address has no closing ']'";
            return false;
        }
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            why = "a ':' and a port number must follow the address";
            return false;
        }
        port = rest.substr(1);
        if (!valid_ipv6(host)) {
            why = quoted(host) + " is not an IPv6 address";
            return false;
        }
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            if (!host_optional) {
                why = "HOST:PORT is missing its ':PORT'";
                return false;
            }
            port = text;
        } else {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (host.find(':') != std::string_view::npos) {
                why = "an IPv6 address must be written in brackets, as in [::1]:2323";
                return false;
            }
            if (!(host.empty() && host_optional) && !valid_host_name(host)) {
                why = host.empty() ? "the host is missing before ':'"
                                   : quoted(host) + " is not a host name or address";
                return false;
            }
        }
    }
    long long number = 0;
    if (!parse_number(port, 65535, number) || number < 1) {
        why = "the port must be a number from 1 to 65535, not ";
        why += quoted(port);
        return false;
    }
    out.host = host.empty() ? "127.0.0.1" : std::string(host);
    out.port = static_cast<uint16_t>(number);
    return true;
}

// Parses the part before the options.
bool parse_main(std::string_view text, PortSetting& out, std::string& why) {
    if (!text.empty() && text.front() == '/') {
        out.kind = PortSetting::Kind::device;
        out.path = std::string(text);
        return true;
    }
    if (equals_word(text, "stdio")) {
        out.kind = PortSetting::Kind::stdio;
        return true;
    }
    if (starts_with_word(text, "fd:")) {
        long long number = 0;
        if (!parse_number(text.substr(3), INT_MAX, number)) {
            why = "fd: must be followed by a descriptor number, not ";
            why += quoted(text.substr(3));
            return false;
        }
        out.kind = PortSetting::Kind::fd;
        out.fd = static_cast<int>(number);
        return true;
    }
    if (starts_with_word(text, "listen:")) {
        out.kind = PortSetting::Kind::listen;
        return parse_address(text.substr(7), true, out, why);
    }
    if (starts_with_word(text, "connect:")) {
        out.kind = PortSetting::Kind::connect;
        return parse_address(text.substr(8), false, out, why);
    }
    why =
        text.empty() ? std::string("the setting is empty") : quoted(text) + " is not a known form";
    why +=
        " (use a device path, listen:HOST:PORT, connect:HOST:PORT, fd:N or stdio, "
        "optionally followed by ,telnet and ,utf8)";
    return false;
}

}  // namespace

// Splits off the ",option" list, then parses the connection part.
bool parse_setting(std::string_view text, PortSetting& out, std::string& why) {
    out = PortSetting{};
    size_t comma = text.find(',');
    std::string_view main = text.substr(0, comma);
    if (!parse_main(main, out, why)) return false;
    while (comma != std::string_view::npos) {
        text = text.substr(comma + 1);
        comma = text.find(',');
        std::string_view option = text.substr(0, comma);
        if (equals_word(option, "telnet")) {
            out.telnet = true;
        } else if (equals_word(option, "utf8")) {
            out.utf8 = true;
        } else {
            why = option.empty()
                      ? std::string("an option is missing after ','")
                      : "unknown option " + quoted(option) + " (the options are ,telnet and ,utf8)";
            return false;
        }
    }
    return true;
}

// The Linux name of the port's own serial device.
std::string default_setting(int port) {
    return "/dev/ttyS" + std::to_string(port);
}

// Writes the address the way a setting spells it.
std::string describe_address(const std::string& host, uint16_t port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// The one place FOSSIL_COM<n> is read: the setting of 0-based port `port`
// (FOSSIL_COM1 to FOSSIL_COM255, the number written without leading zeros),
// or null when it is unset or empty.
const char* environment_setting(int port) {
    if (port < 0 || port >= kPortCount) return nullptr;
    char name[16];
    std::snprintf(name, sizeof name, "FOSSIL_COM%d", port + 1);
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Every port's setting as environment_setting gives it, from one pass over
// the environment: the checks that look at all 255 ports would otherwise
// search it 255 times.
using SettingTable = std::array<const char*, kPortCount>;
SettingTable environment_table() {
    SettingTable table{};
    constexpr char kPrefix[] = "FOSSIL_COM";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* entry = *e;
        if (std::strncmp(entry, kPrefix, kPrefixLength) != 0) continue;
        const char* digits = entry + kPrefixLength;
        const char* equals = std::strchr(digits, '=');
        if (equals == nullptr || equals == digits || digits[0] == '0') continue;
        int number = 0;
        auto [end, ec] = std::from_chars(digits, equals, number);
        if (ec != std::errc() || end != equals || number < 1 || number > kPortCount) continue;
        // The first of two entries of one name is what getenv finds.
        if (table[number - 1] == nullptr) table[number - 1] = equals + 1;
    }
    for (const char*& value : table)
        if (value != nullptr && *value == '\0') value = nullptr;
    return table;
}

}  // namespace

// FOSSIL_COM<n+1> for port n; "" for unset or empty: no device is guessed
// (the start-up gives a remote run's port the caller's connection).
SettingLookup environment_settings() {
    return [](int port) {
        const char* value = environment_setting(port);
        return value != nullptr ? std::string(value) : std::string();
    };
}

bool sysop_set_port(int port) {
    return environment_setting(port) != nullptr;
}

// Some port's setting is the stdio form.
bool stdio_in_environment() {
    SettingTable table = environment_table();
    for (const char* value : table) {
        PortSetting setting;
        std::string why;
        if (value != nullptr && parse_setting(value, setting, why) &&
            setting.kind == PortSetting::Kind::stdio)
            return true;
    }
    return false;
}

namespace {

// What a port's setting names, looked at when first needed and then kept
// while several descriptors are compared with it.
struct Theirs {
    bool looked = false;
    bool open = false;
    struct stat file {};
    bool terminal_looked = false;
    bool terminal = false;
    dev_t device = 0;
};

bool names(const PortSetting& setting, const Identity& id, int fd, Theirs& theirs) {
    if (!id.open) return false;
    if (setting.kind == PortSetting::Kind::fd) {
        if (setting.fd == fd) return true;
        if (!theirs.looked) {
            theirs.looked = true;
            theirs.open = fstat(setting.fd, &theirs.file) == 0;
        }
        if (!theirs.open) return false;
        if (theirs.file.st_dev == id.file.st_dev && theirs.file.st_ino == id.file.st_ino)
            return true;
        if (!id.device_file) return false;
        if (!theirs.terminal_looked) {
            theirs.terminal_looked = true;
            theirs.terminal = terminal_device(setting.fd, theirs.file, theirs.device);
        }
        return theirs.terminal && theirs.device == id.device;
    }
    if (setting.kind == PortSetting::Kind::device && id.device_file) {
        if (!theirs.terminal_looked) {
            theirs.terminal_looked = true;
            theirs.terminal = terminal_device(setting.path.c_str(), theirs.device);
        }
        return theirs.terminal && theirs.device == id.device;
    }
    return false;
}

}  // namespace

// Whether a port's setting names the file behind `fd`: the descriptor
// itself (fd:N of the same open file) or, for a terminal, its device, by
// whatever name (/dev/tty included).
bool setting_is_descriptor(const PortSetting& setting, int fd) {
    return setting_is_descriptor(setting, identity_of(fd), fd);
}

bool setting_is_descriptor(const PortSetting& setting, const Identity& id, int fd) {
    Theirs theirs;
    return names(setting, id, fd, theirs);
}

std::array<bool, 3> ports_on_descriptors(const std::array<int, 3>& fds,
                                         const std::array<Identity, 3>& ids) {
    std::array<bool, 3> on{};
    SettingTable table = environment_table();
    for (int port = 0; port < kPortCount; ++port) {
        const char* value = table[port];
        if (value == nullptr) continue;
        PortSetting setting;
        std::string why;
        if (!parse_setting(value, setting, why)) continue;
        Theirs theirs;
        for (size_t i = 0; i < fds.size(); ++i)
            if (!on[i] && names(setting, ids[i], fds[i], theirs)) on[i] = true;
    }
    return on;
}

// Some port the sysop set is the connection behind `fd`. The descriptor is
// looked at once.
bool port_on_descriptor(int fd) {
    Identity id = identity_of(fd);
    if (!id.open) return false;
    return ports_on_descriptors({fd, fd, fd}, {id, id, id})[0];
}

}  // namespace pc::serial
