// telnet_fuzz.cpp - the telnet filter, alone and inside the FOSSIL driver.
//
// filter  Fuzzed bytes from the caller, fed whole and in fuzzed chunks:
//         the same data and answers either way; the data is what a plain
//         reading of the telnet rules leaves of the stream (no command
//         ever reaches the door); every answer is one well-formed command
//         that agrees only to options we support, and never more answer
//         bytes than came in. Encoding doubles every 0xFF and a fresh
//         filter reads it back unchanged, also in the middle of the
//         negotiation between two filters, which settles.
// driver  A port that speaks telnet (with or without UTF-8 translation)
//         over a scripted connection: the caller
//         sends (floods too), the door polls, reads, sends and purges, the
//         connection takes bytes or refuses them. What the driver offers
//         the connection stays bounded however the caller floods; what
//         left is our data with 0xFF doubled, plus commands; the door reads
//         exactly the caller's data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/serial/backend.h"
#include "platform/serial/driver.h"
#include "platform/serial/telnet.h"
#include "platform/serial/utf8_link.h"

using namespace pc::serial;
using namespace pc::serial::telnet;
using Bytes = std::vector<uint8_t>;

namespace {

// CR LF and CR NUL as CR, the way a caller's Enter must reach the door.
Bytes collapse_cr(const Bytes& raw) {
    Bytes data;
    bool after_cr = false;
    for (uint8_t b : raw) {
        if (after_cr && (b == '\n' || b == 0)) {
            after_cr = false;
            continue;
        }
        data.push_back(b);
        after_cr = b == '\r';
    }
    return data;
}

// The caller's data in a telnet stream, worked out on the whole stream at
// once: IAC IAC is 0xFF; IAC with a verb and an option, IAC SB up to IAC SE
// and every other IAC pair are removed. A subnegotiation cut short by
// another command ends there and that command counts. Then CR LF and CR NUL
// become CR.
Bytes reference_data(const Bytes& in) {
    Bytes raw;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != IAC) {
            raw.push_back(in[i++]);
            continue;
        }
        if (i + 1 >= in.size()) break;
        uint8_t verb = in[i + 1];
        if (verb == IAC) {
            raw.push_back(IAC);
            i += 2;
        } else if (verb >= WILL && verb <= DONT) {
            i += 3;
        } else if (verb == SB) {
            size_t j = i + 2;
            for (;;) {
                while (j < in.size() && in[j] != IAC) ++j;
                if (j + 1 >= in.size()) {
                    j = in.size();
                    break;
                }
                if (in[j + 1] == IAC) {
                    j += 2;
                    continue;
                }
                if (in[j + 1] == SE) j += 2;  // else the IAC starts the next command
                break;
            }
            i = j;
        } else {
            i += 2;
        }
    }
    return collapse_cr(raw);
}

// Answers are three-byte commands; we only ever agree to options we have.
void check_replies(const Bytes& replies, size_t fed) {
    FUZZ_CHECK(replies.size() % 3 == 0, "an answer is cut");
    FUZZ_CHECK(replies.size() <= fed, "%zu answer bytes for %zu bytes in", replies.size(), fed);
    for (size_t i = 0; i < replies.size(); i += 3) {
        uint8_t verb = replies[i + 1], option = replies[i + 2];
        FUZZ_CHECK(replies[i] == IAC && verb >= WILL && verb <= DONT, "malformed answer");
        if (verb == WILL)
            FUZZ_CHECK(option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY,
                       "agreed to perform option %d", option);
        if (verb == DO)
            FUZZ_CHECK(option == OPT_SGA || option == OPT_BINARY,
                       "agreed to let the peer perform option %d", option);
    }
}

void run_filter(FuzzedDataProvider& in) {
    uint32_t seed = in.ConsumeIntegral<uint32_t>() | 1;
    std::string s = in.ConsumeRemainingBytesAsString();
    Bytes bytes(s.begin(), s.end());

    Filter whole, chunked;
    Bytes data_w, replies_w, data_c, replies_c, opening;
    whole.start(opening);
    chunked.start(opening);
    whole.receive(bytes, data_w, replies_w);
    for (size_t pos = 0; pos < bytes.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        size_t n = std::min<size_t>(bytes.size() - pos, seed % 3 == 0 ? 1 : 1 + seed % 11);
        chunked.receive(std::span<const uint8_t>(bytes.data() + pos, n), data_c, replies_c);
        pos += n;
    }
    FUZZ_CHECK(data_w == data_c, "data differs with the chunking");
    FUZZ_CHECK(replies_w == replies_c, "answers differ with the chunking");
    FUZZ_CHECK(data_w == reference_data(bytes), "the door would get other bytes than the data");
    check_replies(replies_w, bytes.size());

    // Our own encoding reads back as the same data, with nothing to answer.
    Bytes encoded, back, answers;
    Filter::encode(bytes, encoded);
    size_t iacs = 0;
    for (uint8_t b : bytes) iacs += b == IAC;
    FUZZ_CHECK(encoded.size() == bytes.size() + iacs, "0xFF not doubled");
    Filter reader;
    reader.receive(encoded, back, answers);
    FUZZ_CHECK(answers.empty(), "our own data read as commands");
    FUZZ_CHECK(back == collapse_cr(bytes), "encoded data does not read back");

    // A session of two filters that sends the bytes as data in the middle
    // of the opening negotiation: they arrive whole and the talk settles.
    Filter a, z;
    Bytes to_z, to_a, at_a, at_z;
    a.start(to_z);
    z.start(to_a);
    Filter::encode(bytes, to_a);
    int round = 0;
    for (; round < 16 && !(to_z.empty() && to_a.empty()); ++round) {
        Bytes next_z, next_a;
        z.receive(to_z, at_z, next_a);
        a.receive(to_a, at_a, next_z);
        to_z.swap(next_z);
        to_a.swap(next_a);
    }
    FUZZ_CHECK(to_z.empty() && to_a.empty(), "negotiation still going after %d rounds", round);
    FUZZ_CHECK(at_a == collapse_cr(bytes) && at_z.empty(), "data lost in the negotiation");
}

// What the driver may hold for the connection at once: one encoded chunk
// of the door's output (three bytes a byte at worst: UTF-8, or 0xFF
// doubled), the answers it lets pile up before it stops reading the
// caller, and the answers to one read.
constexpr size_t kChunk = 16384, kReplyLimit = 4096, kReceiveRing = 4096;
constexpr size_t kMaxOffered = 3 * kChunk + kReplyLimit + kReceiveRing + 64;

// The caller's end of the connection, as the script drives it.
class Connection : public Backend {
  public:
    std::deque<Bytes> pending;  // sent by the caller, not yet read by the driver
    size_t take = 0;            // bytes the connection will still take
    Bytes wire;                 // everything that left for the caller
    bool speaks_utf8 = false;   // the port's ,utf8 option

    bool open(const OpenContext&, OpenFailure&) override { return true; }
    Io read(std::span<uint8_t> buf) override {
        if (pending.empty() || buf.empty()) return Io::again();
        Bytes& front = pending.front();
        size_t n = std::min(buf.size(), front.size());
        std::copy(front.begin(), front.begin() + static_cast<long>(n), buf.begin());
        front.erase(front.begin(), front.begin() + static_cast<long>(n));
        if (front.empty()) pending.pop_front();
        return Io::ok(n);
    }
    Io write(std::span<const std::span<const uint8_t>> pieces) override {
        size_t offered = 0;
        for (auto p : pieces) offered += p.size();
        FUZZ_CHECK(offered <= kMaxOffered, "the driver holds %zu bytes for the connection",
                   offered);
        size_t n = 0;
        for (auto p : pieces)
            for (uint8_t b : p) {
                if (n == take) break;
                wire.push_back(b);
                ++n;
            }
        take -= n;
        return n == 0 ? Io::again() : Io::ok(n);
    }
    LineState status() override { return {}; }
    void set_dtr(bool) override {}
    void close() override {}
    bool telnet() const override { return true; }
    bool utf8() const override { return speaks_utf8; }
};

// Splits what left for the caller into data and commands; only data with
// 0xFF doubled and three-byte negotiation commands may be there.
Bytes wire_data(const Bytes& wire) {
    Bytes data;
    for (size_t i = 0; i < wire.size();) {
        if (wire[i] != IAC) {
            data.push_back(wire[i++]);
            continue;
        }
        FUZZ_CHECK(i + 1 < wire.size(), "a lone IAC left for the caller");
        uint8_t verb = wire[i + 1];
        if (verb == IAC) {
            data.push_back(IAC);
            i += 2;
            continue;
        }
        FUZZ_CHECK(verb >= WILL && verb <= DONT && i + 2 < wire.size(),
                   "a broken command left for the caller");
        i += 3;
    }
    return data;
}

bool driver_utf8 = false;

// Where two byte strings part, for a failure message.
std::string difference(const Bytes& got, const Bytes& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    char text[128];
    std::snprintf(text, sizeof text, "%zu bytes, want %zu; first difference at %zu: %d, want %d",
                  got.size(), want.size(), i, i < got.size() ? got[i] : -1,
                  i < want.size() ? want[i] : -1);
    return text;
}

// The caller's UTF-8 as the door must read it.
Bytes from_utf8(const Bytes& in) {
    Bytes out;
    pc::serial::utf8::Decoder().decode(in, out);
    return out;
}

// The door's bytes as a UTF-8 terminal must get them (one encoder over the
// whole stream: the translation itself has a target of its own).
Bytes to_utf8(const Bytes& in) {
    Bytes out;
    pc::serial::utf8::Encoder().encode(in, out);
    return out;
}

void run_driver(FuzzedDataProvider& in) {
    Connection* conn = nullptr;
    Driver* self = nullptr;
    Driver driver([](int) { return std::string("fuzz"); },
                  [&conn](int, std::string_view, std::string&) {
                      auto c = std::make_unique<Connection>();
                      c->speaks_utf8 = driver_utf8;
                      conn = c.get();
                      return std::unique_ptr<Backend>(std::move(c));
                  },
                  [&self](int) { self->pump(); }, nullptr);
    self = &driver;
    REGS r{};
    auto call = [&](uint8_t service, uint8_t al = 0) {
        r = REGS{};
        r.h.ah = service;
        r.h.al = al;
        driver.int14(r);
    };
    bool utf8 = in.ConsumeBool();
    // The backend is made inside the first initialisation; its option must
    // be known by then.
    driver_utf8 = utf8;
    call(0x04);
    FUZZ_CHECK(r.x.ax == 0x1954 && conn != nullptr, "the port did not open");

    Bytes from_caller, to_door, from_door;
    bool purged = false;
    auto read_ready = [&](size_t most) {
        for (size_t k = 0; k < most; ++k) {
            call(0x03);
            if (!(r.h.ah & 0x01)) return;
            call(0x02);
            to_door.push_back(r.h.al);
        }
    };
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: {  // the caller sends, maybe the same bytes many times
                std::string s = in.ConsumeRandomLengthString(256);
                int times = in.ConsumeBool() ? 1 : in.ConsumeIntegralInRange(1, 64);
                for (int k = 0; k < times && !s.empty(); ++k) {
                    conn->pending.emplace_back(s.begin(), s.end());
                    from_caller.insert(from_caller.end(), s.begin(), s.end());
                }
                break;
            }
            case 1:
                call(0x03);
                break;
            case 2:
                read_ready(in.ConsumeIntegralInRange<size_t>(1, 8192));
                break;
            case 3: {
                std::string s = in.ConsumeRandomLengthString(64);
                for (char c : s) {
                    call(0x0B, static_cast<uint8_t>(c));
                    if (r.x.ax == 1) from_door.push_back(static_cast<uint8_t>(c));
                }
                break;
            }
            case 4:
                conn->take += in.ConsumeIntegralInRange<size_t>(0, 70000);
                break;
            case 5:
                call(0x0A);
                purged = true;
                break;
        }
    }
    // The connection takes everything now; all that is left moves.
    conn->take = SIZE_MAX;
    for (int k = 0; k < 64 && !(conn->pending.empty() && !driver.output_pending()); ++k) {
        driver.pump();
        read_ready(SIZE_MAX);
    }
    read_ready(SIZE_MAX);
    FUZZ_CHECK(conn->pending.empty(), "the driver stopped reading the caller");
    FUZZ_CHECK(!driver.output_pending(), "output stuck with the connection taking all");
    Bytes shown = wire_data(conn->wire);
    Bytes sent = utf8 ? to_utf8(from_door) : from_door;
    FUZZ_CHECK(shown == sent, "the caller got other data than the door sent (%s)",
               difference(shown, sent).c_str());
    Bytes typed = reference_data(from_caller);
    if (utf8) typed = from_utf8(typed);
    if (!purged)
        FUZZ_CHECK(to_door == typed, "the door read other bytes than the caller's data (%s)",
                   difference(to_door, typed).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        run_driver(in);
    else
        run_filter(in);
    return 0;
}
