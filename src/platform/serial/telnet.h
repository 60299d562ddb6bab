// telnet.h - the telnet filter of a port that speaks telnet.
//
// I/O-free: bytes from the connection go in, the caller's data and the
// filter's answers come out in buffers, and the driver decides what to do
// with them. An explicit per-byte state machine, so a command split across
// reads is handled the same as one that arrives whole.
//
// On the way in it strips every command and subnegotiation, turns IAC IAC
// into one 0xFF data byte and collapses CR LF and CR NUL into CR (the
// caller's Enter is CR, as on a modem line). On the way out it doubles 0xFF.
//
// Negotiation asks for a character-at-a-time session (we echo, and neither
// side sends go-ahead) and answers the peer from a small table: ECHO, SGA and
// BINARY on our side, SGA and BINARY on the peer's; everything else is
// refused. An option is never answered when it is already in the state
// asked for, so two filters can never loop.
//
// Each side of each option keeps its state by the Q method of RFC 1143
// ("The Q Method of Implementing TELNET Option Negotiation"), whose rules
// negotiate() follows for WILL, WONT, DO and DONT in the states NO, YES and
// WANTYES. The filter never asks to turn an option off, so the method's
// WANTNO state and its queue bits never arise and are left out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pc::serial::telnet {

// Command bytes (RFC 854) and the options the table knows (RFC 856-858).
enum : uint8_t {
    SE = 240,
    NOP = 241,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};
enum : uint8_t {
    OPT_BINARY = 0,
    OPT_ECHO = 1,
    OPT_SGA = 3,
};

class Filter {
  public:
    Filter();

    // The opening negotiation: IAC WILL ECHO, IAC WILL SGA, IAC DO SGA,
    // appended to `replies`. Call once, before the first receive().
    void start(std::vector<uint8_t>& replies);

    // Runs bytes received from the connection through the state machine.
    // The caller's data is appended to `data` (never more bytes than `in`
    // holds); negotiation answers are appended to `replies` and must be sent
    // before any later data.
    void receive(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                 std::vector<uint8_t>& replies);

    // Appends `in` to `out` with every 0xFF doubled, as data must be sent.
    static void encode(std::span<const uint8_t> in, std::vector<uint8_t>& out);

    // Whether an option is in force on our side (WILL) or the peer's (DO).
    bool local_enabled(uint8_t option) const { return local_[option] == Q::yes; }
    bool remote_enabled(uint8_t option) const { return remote_[option] == Q::yes; }

  private:
    // Where the byte stream stands.
    enum class State : uint8_t {
        data,    // plain data
        iac,     // after IAC
        will,    // after IAC WILL, waiting for the option
        wont,    // after IAC WONT
        do_,     // after IAC DO
        dont,    // after IAC DONT
        sb,      // inside IAC SB ... (skipping)
        sb_iac,  // inside a subnegotiation, after IAC
    };
    // One side of one option: off, on, or asked for and not yet answered.
    enum class Q : uint8_t { no, yes, want_yes };

    // Handles the option byte of WILL/WONT/DO/DONT.
    void negotiate(State verb, uint8_t option, std::vector<uint8_t>& replies);
    // Handles one data byte (the CR LF / CR NUL rule).
    void data_byte(uint8_t byte, std::vector<uint8_t>& data);

    State state_ = State::data;
    bool after_cr_ = false;  // the last data byte was CR
    std::array<Q, 256> local_{};
    std::array<Q, 256> remote_{};
};

}  // namespace pc::serial::telnet
