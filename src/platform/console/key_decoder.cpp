// key_decoder.cpp - terminal key bytes to PC keystrokes.
#include "platform/console/key_decoder.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8_rules.h"

namespace pc::console {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;

constexpr Key extended(uint8_t scan) {
    return static_cast<Key>(scan << 8);
}

// ---- Single bytes ---------------------------------------------------------

// The key a byte below 0x80 stands for on a US PC keyboard: its ASCII code
// with the scan code of the key that types it.
constexpr auto kAscii = [] {
    std::array<Key, 128> t{};
    struct Row {
        const char* plain;
        const char* shifted;
        uint8_t first_scan;
    };
    constexpr Row rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    };
    for (const Row& row : rows) {
        for (int i = 0; row.plain[i] != '\0'; ++i) {
            auto scan = static_cast<Key>((row.first_scan + i) << 8);
            auto p = static_cast<uint8_t>(row.plain[i]);
            auto s = static_cast<uint8_t>(row.shifted[i]);
            t[p] = scan | p;
            t[s] = scan | s;
            if (p >= 'a' && p <= 'z') t[p - 0x60] = scan | (p - 0x60);  // Ctrl+letter
        }
    }
    t[' '] = 0x3920;
    t[0x00] = 0x0300;  // Ctrl+2: the PC's own NUL key, read as 0 then 3
    t[0x08] = 0x0E08;  // Backspace
    t[0x7F] = 0x0E08;  // most terminals send DEL for Backspace
    t[0x09] = 0x0F09;
    t[0x0D] = 0x1C0D;  // Enter
    t[0x0A] = 0x1C0D;  // a terminal that sends LF for Enter
    t[0x1B] = 0x011B;
    t[0x1C] = 0x2B1C;  // Ctrl+backslash
    t[0x1D] = 0x1B1D;  // Ctrl+]
    t[0x1E] = 0x071E;  // Ctrl+6
    t[0x1F] = 0x0C1F;  // Ctrl+-
    return t;
}();

// ---- Decoding steps -------------------------------------------------------

// What the bytes at the front of the pending input make.
struct Step {
    enum Kind { partial, press, brk, drop } kind;
    size_t length = 0;  // bytes used (partial: none)
    Key key = 0;
};

constexpr Step partial() {
    return {Step::partial};
}
constexpr Step key(size_t length, Key k) {
    return {Step::press, length, k};
}
constexpr Step drop(size_t length) {
    return {Step::drop, length};
}

Step ascii_step(uint8_t byte) {
    if (byte == kCtrlC) return {Step::brk, 1};
    return key(1, kAscii[byte]);
}

// The same key with Alt held, as the BIOS reports it: ASCII 0 and a scan
// code. Alt with the digit row has codes of its own (Alt+1 is 78h); Shift
// does not change an Alt key. Alt combinations the PC has no code for are
// dropped; Ctrl-C stays the break.
Step with_alt(Step s) {
    if (s.kind != Step::press) return s;
    uint8_t ascii = s.key & 0xFF;
    uint8_t scan = s.key >> 8;
    switch (ascii) {
        case ' ':
            return s;  // Alt+Space types a space
        case 0x1B:
            return key(s.length, 0x0100);
        case 0x0D:
            return key(s.length, 0x1C00);
        case 0x08:
            return key(s.length, 0x0E00);
        case 0x09:
            return key(s.length, 0xA500);
        default:
            break;
    }
    if (ascii < 0x21 || ascii > 0x7E) return drop(s.length);
    if (scan >= 0x02 && scan <= 0x0D) return key(s.length, extended(scan + 0x76));
    return key(s.length, extended(scan));
}

// The byte of the page's upper half whose glyph is `cp`, or -1. The lower
// half's control-range pictures are not what a sysop types, and ASCII never
// comes as a multi-byte character.
int cp437_upper_byte(char32_t cp) {
    int byte = charset::cp437_from_unicode(cp);
    return byte >= 0x80 ? byte : -1;
}

// A key that does not start with ESC: a byte, a UTF-8 character, or 8-bit
// meta (Alt and the key of the low seven bits).
Step plain_step(std::span<const uint8_t> in, bool expired) {
    uint8_t lead = in[0];
    if (lead < 0x80) return ascii_step(lead);
    size_t n = charset::utf8_length(lead);
    bool utf8 = n != 0;
    for (size_t i = 1; utf8 && i < n && i < in.size(); ++i)
        utf8 = charset::utf8_continues(lead, i, in[i]);
    if (utf8 && in.size() < n && !expired) return partial();
    if (utf8 && in.size() >= n) {
        char32_t cp = charset::utf8_lead_bits(lead, n);
        for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (in[i] & 0x3F);
        int byte = cp437_upper_byte(cp);
        if (byte < 0) return drop(n);
        return key(n, static_cast<Key>(byte));
    }
    return with_alt(ascii_step(lead & 0x7F));
}

// ---- The table of escape sequences ----------------------------------------

// An extended key and its scan codes alone and with Shift, Ctrl, Alt.
struct Codes {
    uint8_t plain, shift, ctrl, alt;
};

constexpr Codes kUp{0x48, 0x48, 0x8D, 0x98}, kDown{0x50, 0x50, 0x91, 0xA0},
    kLeft{0x4B, 0x4B, 0x73, 0x9B}, kRight{0x4D, 0x4D, 0x74, 0x9D}, kHome{0x47, 0x47, 0x77, 0x97},
    kEnd{0x4F, 0x4F, 0x75, 0x9F}, kPgUp{0x49, 0x49, 0x84, 0x99}, kPgDn{0x51, 0x51, 0x76, 0xA1},
    kIns{0x52, 0x52, 0x92, 0xA2}, kDel{0x53, 0x53, 0x93, 0xA3};

constexpr Codes function_key(int n) {
    if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
    if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
    auto c = static_cast<uint8_t>(0x3A + n);
    return {c, static_cast<uint8_t>(c + 0x19), static_cast<uint8_t>(c + 0x23),
            static_cast<uint8_t>(c + 0x2D)};
}

enum Mod { kNone = 0, kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8 };

// The BIOS reports one modifier: Alt over Ctrl over Shift; Meta is Alt.
uint8_t code_for(const Codes& c, int mods) {
    if (mods & (kAlt | kMeta)) return c.alt;
    if (mods & kCtrl) return c.ctrl;
    if (mods & kShift) return c.shift;
    return c.plain;
}

struct Entry {
    std::string seq;
    Key key;
};

// Every sequence ends in its final byte, and no final byte can continue a
// sequence, so no entry is the start of another: a look-up is one binary
// search.
std::vector<Entry> build_table() {
    std::vector<Entry> t;
    auto add = [&](std::string seq, const Codes& c, int mods) {
        t.push_back({seq, extended(code_for(c, mods))});
        // Alt as ESC before the key's own sequence (rxvt, and terminals set
        // to send Esc for Alt).
        t.push_back({"\x1b" + seq, extended(c.alt)});
    };

    // Keys named by their final letter: ESC [ X, ESC O X (cursor keys in
    // application mode; F1-F4 of xterm and VT100s), and xterm's
    // ESC [ 1 ; m X with the modifier parameter m.
    struct Letter {
        char final;
        Codes codes;
        bool csi;  // also sent as ESC [ X
    };
    const Letter letters[] = {
        {'A', kUp, true},
        {'B', kDown, true},
        {'C', kRight, true},
        {'D', kLeft, true},
        {'H', kHome, true},
        {'F', kEnd, true},
        {'P', function_key(1), false},
        {'Q', function_key(2), false},
        {'R', function_key(3), false},
        {'S', function_key(4), false},
    };
    for (const Letter& l : letters) {
        if (l.csi) add(std::string("\x1b[") + l.final, l.codes, kNone);
        add(std::string("\x1bO") + l.final, l.codes, kNone);
        for (int m = 2; m <= 16; ++m) add("\x1b[1;" + std::to_string(m) + l.final, l.codes, m - 1);
    }

    // Keys named by a number: ESC [ n ~ (VT220, xterm, the Linux console,
    // screen and tmux), ESC [ n ; m ~ with a modifier, and rxvt's
    // ESC [ n $ (Shift), ESC [ n ^ (Ctrl), ESC [ n @ (Ctrl+Shift).
    struct Numbered {
        int n;
        Codes codes;
    };
    const Numbered numbered[] = {
        {1, kHome},
        {2, kIns},
        {3, kDel},
        {4, kEnd},
        {5, kPgUp},
        {6, kPgDn},
        {7, kHome},
        {8, kEnd},
        {11, function_key(1)},
        {12, function_key(2)},
        {13, function_key(3)},
        {14, function_key(4)},
        {15, function_key(5)},
        {17, function_key(6)},
        {18, function_key(7)},
        {19, function_key(8)},
        {20, function_key(9)},
        {21, function_key(10)},
        {23, function_key(11)},
        {24, function_key(12)},
    };
    for (const Numbered& k : numbered) {
        std::string base = "\x1b[" + std::to_string(k.n);
        add(base + "~", k.codes, kNone);
        add(base + "$", k.codes, kShift);
        add(base + "^", k.codes, kCtrl);
        add(base + "@", k.codes, kCtrl | kShift);
        for (int m = 2; m <= 16; ++m) add(base + ";" + std::to_string(m) + "~", k.codes, m - 1);
    }
    // rxvt and the Linux console send Shift+F3..F10 as the VT220's F13-F20.
    const int shifted_f[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i)
        add("\x1b[" + std::to_string(shifted_f[i]) + "~", function_key(3 + i), kShift);

    // The Linux console's F1-F5.
    for (int i = 0; i < 5; ++i)
        add(std::string("\x1b[[") + char('A' + i), function_key(1 + i), kNone);

    // rxvt's Shift+arrows and Ctrl+arrows.
    const Codes arrows[] = {kUp, kDown, kRight, kLeft};
    for (int i = 0; i < 4; ++i) {
        add(std::string("\x1b[") + char('a' + i), arrows[i], kShift);
        add(std::string("\x1bO") + char('a' + i), arrows[i], kCtrl);
    }

    t.push_back({"\x1b[Z", extended(0x0F)});  // Shift+Tab

    std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    return t;
}

const std::vector<Entry>& table() {
    static const std::vector<Entry> t = build_table();
    return t;
}

// Looks the front of `in` up: a whole sequence, the start of one (more bytes
// may finish it), or neither.
struct Match {
    enum { none, found, partial } result = none;
    size_t length = 0;
    Key key = 0;
};

Match look_up(std::span<const uint8_t> in) {
    std::string_view s(reinterpret_cast<const char*>(in.data()), in.size());
    const auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), s,
                               [](const Entry& e, std::string_view v) { return e.seq < v; });
    if (it != t.end() && it->seq.starts_with(s)) {
        if (it->seq.size() == s.size()) return {Match::found, s.size(), it->key};
        return {Match::partial};
    }
    if (it != t.begin()) {
        const Entry& e = *std::prev(it);
        if (s.starts_with(e.seq)) return {Match::found, e.seq.size(), e.key};
    }
    return {};
}

// Where a control sequence that nobody knows ends. ESC [ takes parameter
// bytes, intermediate bytes and a final byte; rxvt ends its own with '$';
// the Linux console's ESC [ [ takes one byte more. ESC O takes parameters
// and a final byte.
struct Extent {
    enum { complete, incomplete, broken } result;
    size_t length;  // complete: the whole; broken: the bytes before the fault
};

Extent control_extent(std::span<const uint8_t> in) {
    bool csi = in[1] == '[';
    size_t i = 2;
    if (csi && i < in.size() && in[i] == '[') {
        ++i;
        if (i == in.size()) return {Extent::incomplete, i};
        if (in[i] >= 0x40 && in[i] <= 0x7E) return {Extent::complete, i + 1};
        return {Extent::broken, i};
    }
    while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3F) ++i;
    while (csi && i < in.size() && in[i] >= 0x20 && in[i] <= 0x2F && in[i] != '$') ++i;
    if (i == in.size()) return {Extent::incomplete, i};
    uint8_t b = in[i];
    if ((b >= 0x40 && b <= 0x7E) || (csi && b == '$')) return {Extent::complete, i + 1};
    return {Extent::broken, i};
}

// A key that starts with ESC.
Step escape_step(std::span<const uint8_t> in, bool expired) {
    if (in.size() == 1) return expired ? key(1, kAscii[kEsc]) : partial();
    Match m = look_up(in);
    if (m.result == Match::found) return key(m.length, m.key);
    if (m.result == Match::partial && !expired) return partial();

    uint8_t next = in[1];
    if (next == kEsc) return key(1, kAscii[kEsc]);  // Esc pressed twice
    if (next == '[' || next == 'O') {
        Extent e = control_extent(in);
        if (e.result == Extent::complete) return drop(e.length);
        if (e.result == Extent::incomplete && !expired) return partial();
        // ESC [ or ESC O with nothing that can follow it was Alt+[ or Alt+O.
        if (e.length == 2) return with_alt(key(2, kAscii[next]));
        return drop(e.length);
    }
    Step s = plain_step(in.subspan(1), expired);
    if (s.kind == Step::partial) return s;
    s.length += 1;
    return with_alt(s);
}

}  // namespace

bool KeyDecoder::decode(bool expired, KeyQueue& keys) {
    bool brk = false;
    size_t pos = 0;
    while (pos < size_) {
        if (skipping_) {
            uint8_t b = pending_[pos];
            if (b >= 0x20 && b <= 0x3F) {
                ++pos;
                continue;
            }
            skipping_ = false;
            if (b >= 0x40 && b <= 0x7E) {
                ++pos;
                continue;
            }
        }
        std::span<const uint8_t> in(pending_.data() + pos, size_ - pos);
        Step s = in[0] == kEsc ? escape_step(in, expired) : plain_step(in, expired);
        if (s.kind == Step::partial) break;
        pos += s.length;
        if (s.kind == Step::brk) brk = true;
        if (s.kind == Step::press) keys.push(s.key);
    }
    std::copy(pending_.begin() + pos, pending_.begin() + size_, pending_.begin());
    size_ -= pos;
    if (size_ == kMaxPending) {
        // Only a control sequence grows this long: drop it, and the rest of
        // it as it comes.
        size_ = 0;
        skipping_ = true;
    }
    if (expired) skipping_ = false;
    return brk;
}

bool KeyDecoder::feed(std::span<const uint8_t> bytes, Clock::time_point now, KeyQueue& keys) {
    bool brk = false;
    last_ = now;
    while (!bytes.empty()) {
        size_t n = std::min(bytes.size(), kMaxPending - size_);
        std::copy_n(bytes.begin(), n, pending_.begin() + size_);
        size_ += n;
        bytes = bytes.subspan(n);
        brk |= decode(false, keys);
    }
    return brk;
}

bool KeyDecoder::settle(Clock::time_point now, KeyQueue& keys) {
    auto due = deadline();
    if (!due || now < *due) return false;
    return decode(true, keys);
}

std::optional<Clock::time_point> KeyDecoder::deadline() const {
    if (size_ == 0 && !skipping_) return std::nullopt;
    return last_ + escape_;
}

}  // namespace pc::console
