// ansi_parser.h - the syntax of escape sequences, and nothing of their meaning.
//
// A byte-at-a-time state machine after the state diagram of the DEC
// terminals' parser, as Paul Flo Williams drew it ("A parser for DEC's
// ANSI-compatible video terminals", vt100.net/emu/dec_ansi_parser), on the
// syntax of ECMA-48: its ground, escape, escape intermediate, CSI entry,
// CSI parameter, CSI intermediate and CSI ignore states, with the
// diagram's "anywhere" transitions (ESC starts a new sequence, CAN and SUB
// abort the one in progress). The transitions come from one table. The
// diagram's DCS, OSC, SOS/PM/APC string states are not kept: ANSI.SYS had
// none, and their introducers are taken here as plain escape sequences.
//
// The console speaks CP437: bytes 80h-FFh are printable characters, never C1
// controls and never parts of UTF-8. Such a byte inside a sequence ends the
// sequence and is printed. Sequences may arrive in any chunking; the parser
// keeps its state between calls of feed().
//
// Buffers are fixed: at most kMaxParams parameters and kMaxIntermediates
// intermediate bytes. Anything beyond sets `discard` on the sequence instead
// of overrunning; the sequence is still reported so that the interpreter can
// swallow it whole. Parameter values saturate at kMaxParamValue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc::ansi {

inline constexpr int kMaxParams = 16;
inline constexpr int kMaxIntermediates = 2;
inline constexpr int kMaxParamValue = 65535;
// A parameter that was left out ("ESC[;5H" has a missing first one), kept
// apart from an explicit 0.
inline constexpr int kMissing = -1;

// A control sequence: ESC [ <private marker> <params> <intermediates> <final>.
struct CsiSequence {
    std::array<int, kMaxParams> params{};
    int count = 0;       // parameters present, missing ones included
    uint8_t marker = 0;  // private marker (one of < = > ?), or 0
    std::array<uint8_t, kMaxIntermediates> intermediates{};
    int intermediate_count = 0;
    uint8_t final = 0;     // 40h-7Eh
    bool discard = false;  // a buffer overflowed: do not act on it

    // Parameter `i`, or `fallback` when it is missing or beyond `count`.
    int param(int i, int fallback) const {
        return i < count && params[i] != kMissing ? params[i] : fallback;
    }
};

// An escape sequence other than CSI: ESC <intermediates> <final>.
struct EscSequence {
    std::array<uint8_t, kMaxIntermediates> intermediates{};
    int intermediate_count = 0;
    uint8_t final = 0;  // 30h-7Eh
    bool discard = false;
};

// What the parser reports. Each call is a complete event; the references
// are only valid during the call.
class AnsiHandler {
  public:
    virtual ~AnsiHandler() = default;
    // A run of printable bytes (20h-7Eh, 7Fh and 80h-FFh), never empty.
    virtual void print(std::span<const uint8_t> run) = 0;
    // A C0 control code other than ESC (and other than CAN/SUB when they
    // abort a sequence), from the ground state or met inside a sequence.
    virtual void execute(uint8_t control) = 0;
    virtual void csi_dispatch(const CsiSequence& seq) = 0;
    virtual void esc_dispatch(const EscSequence& seq) = 0;
};

// The syntax alone, a byte at a time, from the parser's own table: for a
// filter that passes sequences on as they are and needs only to know where
// each one starts and ends (the caller's UTF-8 translation).
class AnsiSyntax {
  public:
    // What a byte was to the sequence.
    enum class Role : uint8_t {
        none,       // nothing: ignored, or a sequence dropped (CAN, SUB, ':')
        print,      // text (80h-FFh inside a sequence ends it first)
        execute,    // a C0 control, acted on without ending a sequence
        start,      // ESC, or the [ that makes the sequence a CSI
        collect,    // an intermediate byte
        marker,     // a private marker
        param,      // a digit or ';'
        esc_final,  // the final byte of ESC <intermediates> <final>
        csi_final,  // the final byte of a CSI sequence
    };

    // Takes one byte; returns its role.
    Role step(uint8_t byte);
    // True when no sequence is in progress.
    bool in_ground() const { return state_ == 0; }

  private:
    uint8_t state_ = 0;  // ground
};

class AnsiParser {
  public:
    // The handler must outlive the parser.
    explicit AnsiParser(AnsiHandler& handler) : handler_(handler) {}

    // Parses `bytes`, reporting events to the handler as they complete.
    void feed(std::span<const uint8_t> bytes);

    // True when no sequence is in progress.
    bool in_ground() const { return state_ == 0; }
    // Drops the sequence in progress, if any: the next byte starts afresh.
    void abandon() {
        state_ = 0;
        clear();
    }

  private:
    void act(uint8_t action, uint8_t byte);
    void clear();
    void collect(uint8_t byte);
    void param(uint8_t byte);
    void close_param();
    void dispatch_csi(uint8_t final);
    void dispatch_esc(uint8_t final);

    AnsiHandler& handler_;
    uint8_t state_ = 0;  // ground
    CsiSequence csi_;
    int current_ = kMissing;  // the parameter being read
    bool any_param_ = false;  // a digit or ';' has been seen
};

}  // namespace pc::ansi
