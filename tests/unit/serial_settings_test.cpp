// Port settings: the forms FOSSIL_COM<n> accepts, the ones it refuses with
// a reason, the default device and the environment look-ups.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/serial/driver.h"
#include "platform/serial/settings.h"

using pc::serial::parse_setting;
using pc::serial::PortSetting;
using pc::serial::setting_is_descriptor;
using Kind = PortSetting::Kind;

namespace {

struct Good {
    const char* text;
    Kind kind;
    const char* where;  // path, or host
    int number;         // port, or descriptor
    bool telnet;
    bool utf8;
};

const Good kGood[] = {
    {"/dev/ttyUSB0", Kind::device, "/dev/ttyUSB0", 0, false, false},
    {"/dev/pts/3,telnet", Kind::device, "/dev/pts/3", 0, true, false},
    {"listen:127.0.0.1:2323", Kind::listen, "127.0.0.1", 2323, false, false},
    {"listen:2323", Kind::listen, "127.0.0.1", 2323, false, false},
    {"listen:0.0.0.0:65535,telnet", Kind::listen, "0.0.0.0", 65535, true, false},
    {"LISTEN:[::1]:23", Kind::listen, "::1", 23, false, false},
    {"connect:bbs.example.org:2323,TELNET", Kind::connect, "bbs.example.org", 2323, true, false},
    {"connect:[fe80::1%eth0]:1", Kind::connect, "fe80::1%eth0", 1, false, false},
    {"fd:0", Kind::fd, "", 0, false, false},
    {"fd:17,telnet", Kind::fd, "", 17, true, false},
    {"stdio", Kind::stdio, "", 0, false, false},
    {"Stdio,telnet", Kind::stdio, "", 0, true, false},
    {"stdio,utf8", Kind::stdio, "", 0, false, true},
    {"listen:2323,telnet,utf8", Kind::listen, "127.0.0.1", 2323, true, true},
    {"fd:3,UTF8,telnet", Kind::fd, "", 3, true, true},
};

class SettingsGood : public testing::TestWithParam<Good> {};

TEST_P(SettingsGood, Parses) {
    const Good& g = GetParam();
    PortSetting s;
    std::string why;
    ASSERT_TRUE(pc::serial::parse_setting(g.text, s, why)) << g.text << ": " << why;
    EXPECT_EQ(s.kind, g.kind);
    EXPECT_EQ(s.telnet, g.telnet);
    EXPECT_EQ(s.utf8, g.utf8);
    switch (g.kind) {
        case Kind::device:
            EXPECT_EQ(s.path, g.where);
            break;
        case Kind::listen:
        case Kind::connect:
            EXPECT_EQ(s.host, g.where);
            EXPECT_EQ(s.port, g.number);
            break;
        case Kind::fd:
            EXPECT_EQ(s.fd, g.number);
            break;
        case Kind::stdio:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsGood, testing::ValuesIn(kGood));

struct Bad {
    const char* text;
    const char* reason;  // a part of the explanation
};

const Bad kBad[] = {
    {"", "empty"},
    {"ttyS0", "not a known form"},
    {"com1", "listen:HOST:PORT"},
    {"listen:", "port must be a number"},
    {"listen:localhost:0", "1 to 65535"},
    {"listen:localhost:65536", "1 to 65535"},
    {"listen:localhost: 23", "not \" 23\""},
    {"connect:2323", "missing its ':PORT'"},
    {"connect::2323", "host is missing"},
    {"connect:::1:23", "brackets"},
    {"connect:[::1]23", "':' and a port"},
    {"connect:[::1:23", "no closing ']'"},
    {"connect:[nothex]:23", "not an IPv6 address"},
    {"connect:bad host:23", "not a host name"},
    {"connect:host:+23", "1 to 65535"},
    {"fd:", "descriptor number"},
    {"fd:-1", "descriptor number"},
    {"fd:3x", "descriptor number"},
    {"fd:99999999999", "descriptor number"},
    {"stdio,", "option is missing"},
    {"stdio,raw", "unknown option \"raw\""},
    {"stdio,utf-8", "the options are ,telnet and ,utf8"},
    {"fd:3,utf8,", "option is missing"},
    {"/dev/ttyS0,telnet,", "option is missing"},
};

class SettingsBad : public testing::TestWithParam<Bad> {};

TEST_P(SettingsBad, RefusedWithReason) {
    const Bad& c = GetParam();
    PortSetting s;
    std::string why;
    EXPECT_FALSE(pc::serial::parse_setting(c.text, s, why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsBad, testing::ValuesIn(kBad));

}  // namespace

// Unset or empty FOSSIL_COM<n> names no line (no serial device is
// guessed); a set one is returned as it is, for the port whose number it
// carries.
TEST(Settings, EnvironmentLookupGuessesNoDevice) {
    unsetenv("FOSSIL_COM1");
    setenv("FOSSIL_COM2", "listen:2323", 1);
    setenv("FOSSIL_COM3", "", 1);
    auto lookup = pc::serial::environment_settings();
    EXPECT_EQ(lookup(0), "");
    EXPECT_EQ(lookup(1), "listen:2323");
    EXPECT_EQ(lookup(2), "");
    EXPECT_EQ(lookup(254), "");
    unsetenv("FOSSIL_COM2");
    unsetenv("FOSSIL_COM3");
}

// Only a FOSSIL_COM1..255 that is the stdio form takes standard output
// from the local console.
TEST(Settings, StdioInEnvironment) {
    // Names of no port: a number out of range or with a leading zero.
    const char* not_ports[] = {"FOSSIL_COM0", "FOSSIL_COM256", "FOSSIL_COMX", "FOSSIL_COM02",
                               "FOSSIL_COM007"};
    for (const char* name : not_ports) setenv(name, "stdio", 1);
    setenv("FOSSIL_COM9", "stdiox", 1);
    EXPECT_FALSE(pc::serial::stdio_in_environment());
    setenv("FOSSIL_COM7", "STDIO,telnet", 1);
    EXPECT_TRUE(pc::serial::stdio_in_environment());
    unsetenv("FOSSIL_COM7");
    setenv("FOSSIL_COM255", "stdio", 1);
    EXPECT_TRUE(pc::serial::stdio_in_environment());
    for (const char* name : not_ports) unsetenv(name);
    for (const char* name : {"FOSSIL_COM9", "FOSSIL_COM255"}) unsetenv(name);
}

// A port set to the door's own standard input is the caller's line: its
// bytes must never be taken for the sysop's keys.
TEST(SerialSettings, APortOnTheDoorsOwnDescriptorIsRecognised) {
    int master = -1, slave = -1, other_master = -1, other_slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
    int copy = dup(slave);
    auto named = [](const std::string& text) {
        PortSetting s;
        std::string why;
        EXPECT_TRUE(parse_setting(text, s, why)) << text << ": " << why;
        return s;
    };
    EXPECT_TRUE(setting_is_descriptor(named("fd:" + std::to_string(slave)), slave));
    EXPECT_TRUE(setting_is_descriptor(named("fd:" + std::to_string(copy) + ",telnet"), slave));
    EXPECT_TRUE(setting_is_descriptor(named(ttyname(slave)), slave));
    EXPECT_FALSE(setting_is_descriptor(named(ttyname(other_slave)), slave));
    EXPECT_FALSE(setting_is_descriptor(named("fd:" + std::to_string(other_slave)), slave));
    EXPECT_FALSE(setting_is_descriptor(named("listen:127.0.0.1:2323"), slave));

    // The same through the environment, for any port number, by device
    // name or by descriptor; an unset port names nothing.
    using pc::serial::port_on_descriptor;
    EXPECT_FALSE(port_on_descriptor(slave));
    setenv("FOSSIL_COM37", ttyname(slave), 1);
    EXPECT_TRUE(port_on_descriptor(slave));
    EXPECT_FALSE(port_on_descriptor(other_slave));
    unsetenv("FOSSIL_COM37");
    setenv("FOSSIL_COM255", ("fd:" + std::to_string(copy) + ",telnet").c_str(), 1);
    EXPECT_TRUE(port_on_descriptor(slave));
    EXPECT_FALSE(port_on_descriptor(other_slave));
    unsetenv("FOSSIL_COM255");
    for (int fd : {master, slave, other_master, other_slave, copy}) close(fd);
}
