// telnet.cpp - the telnet state machine and its option table.
#include "platform/serial/telnet.h"

#include <cstring>

namespace pc::serial::telnet {
namespace {

// Options we agree to perform ourselves (answer DO with WILL).
bool accept_local(uint8_t option) {
    return option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY;
}

// Options we agree to let the peer perform (answer WILL with DO).
bool accept_remote(uint8_t option) {
    return option == OPT_SGA || option == OPT_BINARY;
}

// Appends one three-byte command.
void command(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(IAC);
    out.push_back(verb);
    out.push_back(option);
}

}  // namespace

Filter::Filter() {
    local_.fill(Q::no);
    remote_.fill(Q::no);
}

// Offers to echo and to suppress go-ahead, and asks the peer to suppress it.
void Filter::start(std::vector<uint8_t>& replies) {
    for (uint8_t option : {OPT_ECHO, OPT_SGA}) {
        local_[option] = Q::want_yes;
        command(replies, WILL, option);
    }
    remote_[OPT_SGA] = Q::want_yes;
    command(replies, DO, OPT_SGA);
}

// One step of the per-byte state machine for each byte received.
void Filter::receive(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                     std::vector<uint8_t>& replies) {
    for (uint8_t byte : in) {
        switch (state_) {
            case State::data:
                if (byte == IAC)
                    state_ = State::iac;
                else
                    data_byte(byte, data);
                break;
            case State::iac:
                switch (byte) {
                    case IAC:
                        state_ = State::data;
                        data_byte(IAC, data);
                        break;
                    case WILL:
                        state_ = State::will;
                        break;
                    case WONT:
                        state_ = State::wont;
                        break;
                    case DO:
                        state_ = State::do_;
                        break;
                    case DONT:
                        state_ = State::dont;
                        break;
                    case SB:
                        state_ = State::sb;
                        break;
                    default:
                        state_ = State::data;
                        break;  // NOP, GA, AYT, stray bytes...
                }
                break;
            case State::will:
            case State::wont:
            case State::do_:
            case State::dont:
                negotiate(state_, byte, replies);
                state_ = State::data;
                break;
            case State::sb:
                if (byte == IAC) state_ = State::sb_iac;
                break;
            case State::sb_iac:
                if (byte == SE) {
                    state_ = State::data;
                } else if (byte == IAC) {
                    state_ = State::sb;  // an escaped 0xFF inside the subnegotiation
                } else {
                    // A command without SE: the subnegotiation was cut short;
                    // take the byte as the command after IAC.
                    state_ = State::iac;
                    receive(std::span<const uint8_t>(&byte, 1), data, replies);
                }
                break;
        }
    }
}

// Answers WILL/WONT/DO/DONT from the table, silently when nothing changes.
void Filter::negotiate(State verb, uint8_t option, std::vector<uint8_t>& replies) {
    switch (verb) {
        case State::will:  // the peer offers to perform the option
            if (!accept_remote(option)) {
                command(replies, DONT, option);
            } else {
                if (remote_[option] == Q::no) command(replies, DO, option);
                remote_[option] = Q::yes;
            }
            break;
        case State::wont:  // the peer will not (or no longer) perform it
            if (remote_[option] == Q::yes) command(replies, DONT, option);
            remote_[option] = Q::no;
            break;
        case State::do_:  // the peer asks us to perform the option
            if (!accept_local(option)) {
                command(replies, WONT, option);
            } else {
                if (local_[option] == Q::no) command(replies, WILL, option);
                local_[option] = Q::yes;
            }
            break;
        case State::dont:  // the peer asks us to stop (or refuses our offer)
            if (local_[option] == Q::yes) command(replies, WONT, option);
            local_[option] = Q::no;
            break;
        default:
            break;
    }
}

// Passes a data byte on, dropping the LF or NUL that follows a CR.
void Filter::data_byte(uint8_t byte, std::vector<uint8_t>& data) {
    if (after_cr_ && (byte == '\n' || byte == '\0')) {
        after_cr_ = false;
        return;
    }
    data.push_back(byte);
    after_cr_ = byte == '\r';
}

// Doubles every IAC so the peer reads it as data. The runs between them
// are copied whole: in text and in UTF-8 an IAC is rare or absent.
void Filter::encode(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    const uint8_t* at = in.data();
    const uint8_t* end = at + in.size();
    while (at < end) {
        auto* iac =
            static_cast<const uint8_t*>(std::memchr(at, IAC, static_cast<size_t>(end - at)));
        if (iac == nullptr) {
            out.insert(out.end(), at, end);
            return;
        }
        out.insert(out.end(), at, iac + 1);
        out.push_back(IAC);
        at = iac + 1;
    }
}

}  // namespace pc::serial::telnet
