// ansi_parser.cpp - the escape sequence state machine and its table.
#include "platform/ansi/ansi_parser.h"

#include <algorithm>

namespace pc::ansi {

namespace {

enum State : uint8_t {
    kGround,
    kEscape,
    kEscapeIntermediate,
    kCsiEntry,
    kCsiParam,
    kCsiIntermediate,
    kCsiIgnore,
    kStateCount,
};

// The same order as AnsiSyntax::Role's.
enum Action : uint8_t {
    kNone,
    kPrint,
    kExecute,
    kClear,    // a new sequence starts
    kCollect,  // an intermediate byte
    kMarker,   // a private marker
    kParam,    // a digit or ';'
    kEscDispatch,
    kCsiDispatch,
};
static_assert(static_cast<int>(AnsiSyntax::Role::start) == kClear &&
              static_cast<int>(AnsiSyntax::Role::csi_final) == kCsiDispatch);

// A transition packs the action into the high nibble, the next state into
// the low one.
constexpr uint8_t pack(Action a, State next) {
    return static_cast<uint8_t>(a << 4 | next);
}

using Row = std::array<uint8_t, 256>;

// The whole machine as data: for each state, what every byte does.
constexpr auto kTable = [] {
    std::array<Row, kStateCount> t{};
    auto set = [&t](State s, int lo, int hi, Action a, State next) {
        for (int b = lo; b <= hi; ++b) t[s][b] = pack(a, next);
    };
    for (int i = 0; i < kStateCount; ++i) {
        State s = static_cast<State>(i);
        set(s, 0x00, 0x1F, kExecute, s);      // C0 controls act without ending a sequence
        set(s, 0x20, 0x7F, kNone, s);         // overwritten below per state
        set(s, 0x80, 0xFF, kPrint, kGround);  // CP437 text ends any sequence
    }
    set(kGround, 0x20, 0x7F, kPrint, kGround);

    set(kEscape, 0x20, 0x2F, kCollect, kEscapeIntermediate);
    set(kEscape, 0x30, 0x7E, kEscDispatch, kGround);
    set(kEscape, '[', '[', kClear, kCsiEntry);

    set(kEscapeIntermediate, 0x20, 0x2F, kCollect, kEscapeIntermediate);
    set(kEscapeIntermediate, 0x30, 0x7E, kEscDispatch, kGround);

    set(kCsiEntry, 0x20, 0x2F, kCollect, kCsiIntermediate);
    set(kCsiEntry, 0x30, 0x39, kParam, kCsiParam);
    set(kCsiEntry, ':', ':', kNone, kCsiIgnore);
    set(kCsiEntry, ';', ';', kParam, kCsiParam);
    set(kCsiEntry, 0x3C, 0x3F, kMarker, kCsiParam);
    set(kCsiEntry, 0x40, 0x7E, kCsiDispatch, kGround);

    set(kCsiParam, 0x20, 0x2F, kCollect, kCsiIntermediate);
    set(kCsiParam, 0x30, 0x39, kParam, kCsiParam);
    set(kCsiParam, ':', ':', kNone, kCsiIgnore);
    set(kCsiParam, ';', ';', kParam, kCsiParam);
    set(kCsiParam, 0x3C, 0x3F, kNone, kCsiIgnore);
    set(kCsiParam, 0x40, 0x7E, kCsiDispatch, kGround);

    set(kCsiIntermediate, 0x20, 0x2F, kCollect, kCsiIntermediate);
    set(kCsiIntermediate, 0x30, 0x3F, kNone, kCsiIgnore);
    set(kCsiIntermediate, 0x40, 0x7E, kCsiDispatch, kGround);

    set(kCsiIgnore, 0x40, 0x7E, kNone, kGround);

    // From anywhere: ESC starts over; CAN and SUB abort a sequence in
    // progress (in the ground state they are ordinary controls).
    for (int i = 0; i < kStateCount; ++i) {
        State s = static_cast<State>(i);
        set(s, 0x1B, 0x1B, kClear, kEscape);
        if (s != kGround) {
            set(s, 0x18, 0x18, kNone, kGround);
            set(s, 0x1A, 0x1A, kNone, kGround);
        }
    }
    return t;
}();

}  // namespace

AnsiSyntax::Role AnsiSyntax::step(uint8_t byte) {
    uint8_t step = kTable[state_][byte];
    state_ = step & 0x0F;
    return static_cast<Role>(step >> 4);
}

// Printable runs in the ground state go out whole; every other byte takes
// one step through the table.
void AnsiParser::feed(std::span<const uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        if (state_ == kGround) {
            size_t j = i;
            while (j < n && bytes[j] >= 0x20) ++j;
            if (j > i) {
                handler_.print(bytes.subspan(i, j - i));
                i = j;
                continue;
            }
        }
        uint8_t byte = bytes[i++];
        uint8_t step = kTable[state_][byte];
        state_ = step & 0x0F;
        act(step >> 4, byte);
    }
}

// Carries out one table action for `byte`.
void AnsiParser::act(uint8_t action, uint8_t byte) {
    switch (action) {
        case kPrint:
            handler_.print(std::span<const uint8_t>(&byte, 1));
            break;
        case kExecute:
            handler_.execute(byte);
            break;
        case kClear:
            clear();
            break;
        case kCollect:
            collect(byte);
            break;
        case kMarker:
            csi_.marker = byte;
            break;
        case kParam:
            param(byte);
            break;
        case kEscDispatch:
            dispatch_esc(byte);
            break;
        case kCsiDispatch:
            dispatch_csi(byte);
            break;
        default:
            break;
    }
}

// Forgets everything of the sequence before.
void AnsiParser::clear() {
    csi_ = CsiSequence{};
    current_ = kMissing;
    any_param_ = false;
}

// Keeps an intermediate byte, or marks the sequence as one to drop.
void AnsiParser::collect(uint8_t byte) {
    if (csi_.intermediate_count < kMaxIntermediates) {
        csi_.intermediates[csi_.intermediate_count++] = byte;
    } else {
        csi_.discard = true;
    }
}

// A digit grows the current parameter (saturating); ';' closes it.
void AnsiParser::param(uint8_t byte) {
    any_param_ = true;
    if (byte == ';') {
        close_param();
        return;
    }
    int digit = byte - '0';
    current_ = current_ == kMissing ? digit : std::min(current_ * 10 + digit, kMaxParamValue);
}

// Stores the current parameter (a missing one too) and starts the next;
// one too many marks the sequence as one to drop.
void AnsiParser::close_param() {
    if (csi_.count < kMaxParams) {
        csi_.params[csi_.count++] = current_;
    } else {
        csi_.discard = true;
    }
    current_ = kMissing;
}

// Closes the last parameter and reports the sequence.
void AnsiParser::dispatch_csi(uint8_t final) {
    if (any_param_) close_param();
    csi_.final = final;
    handler_.csi_dispatch(csi_);
}

// Reports ESC <intermediates> <final>.
void AnsiParser::dispatch_esc(uint8_t final) {
    EscSequence esc;
    esc.intermediates = csi_.intermediates;
    esc.intermediate_count = csi_.intermediate_count;
    esc.final = final;
    esc.discard = csi_.discard;
    handler_.esc_dispatch(esc);
}

}  // namespace pc::ansi
