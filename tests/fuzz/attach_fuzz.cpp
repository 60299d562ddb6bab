// attach_fuzz.cpp - the console socket's protocol: what a client (or
// anything that reaches the socket) sends the door.
//
// Fuzzed bytes cut into frames, fed whole and in fuzzed chunks: the same
// frames and the same error either way; no frame longer than the reader's
// bound; once an error, an error for good. Every frame the reader gives
// back, encoded again, reads back the same. A hello, size or charset
// payload that parses gives values in range (sizes 1 to the limit, a
// terminal name of the allowed bytes, not starting with '-' or '.'), and
// encoding those values gives the payload back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"
#include "platform/attach/attach_protocol.h"

using namespace pc::attach;

namespace {

constexpr size_t kMaxPayload = 512;

struct Frames {
    std::vector<std::pair<Type, std::string>> frames;
    bool error = false;
};

// Reads what is there after each piece, as the door does.
Frames read_in(const std::string& bytes, const std::vector<size_t>& pieces) {
    FrameReader reader(kMaxPayload);
    Frames got;
    size_t at = 0;
    for (size_t n : pieces) {
        reader.feed(bytes.data() + at, n);
        at += n;
        for (;;) {
            Type type{};
            std::string payload;
            FrameReader::Result r = reader.next(type, payload);
            if (r == FrameReader::Result::none) break;
            if (r == FrameReader::Result::error) {
                got.error = true;
                FUZZ_CHECK(reader.next(type, payload) == FrameReader::Result::error,
                           "a reader went on after an error");
                return got;
            }
            FUZZ_CHECK(payload.size() <= kMaxPayload, "a frame of %zu bytes got through",
                       payload.size());
            got.frames.emplace_back(type, std::move(payload));
        }
    }
    return got;
}

bool term_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

void check_payloads(const std::string& payload) {
    int rows = 0, cols = 0;
    std::string term;
    if (parse_hello(payload, rows, cols, term)) {
        FUZZ_CHECK(rows >= 1 && cols >= 1, "a hello of %d x %d", rows, cols);
        FUZZ_CHECK(!term.empty() && term.size() <= kMaxTermName, "a terminal name of %zu bytes",
                   term.size());
        FUZZ_CHECK(term[0] != '-' && term[0] != '.', "a terminal name starting with %c", term[0]);
        for (char c : term) FUZZ_CHECK(term_byte(c), "a terminal name with byte %02x", c & 0xFF);
        FUZZ_CHECK(hello_payload(rows, cols, term) == payload, "a hello that encodes otherwise");
    }
    if (parse_size(payload, rows, cols)) {
        FUZZ_CHECK(rows >= 1 && cols >= 1, "a size of %d x %d", rows, cols);
        FUZZ_CHECK(size_payload(rows, cols) == payload, "a size that encodes otherwise");
    }
    pc::charset::Charset charset{};
    if (parse_charset(payload, charset))
        FUZZ_CHECK(charset_payload(charset) == payload, "a charset that encodes otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t cut = in.ConsumeIntegralInRange<size_t>(0, 64);
    std::vector<size_t> pieces;
    for (size_t i = 0; i < cut && in.remaining_bytes() > 0; ++i) {
        size_t n = in.ConsumeIntegralInRange<size_t>(1, 32);
        pieces.push_back(n);
    }
    std::string bytes = in.ConsumeRemainingBytesAsString();
    // The pieces cover the bytes: what the plan leaves comes in one piece.
    std::vector<size_t> chunks;
    size_t at = 0;
    for (size_t n : pieces) {
        if (at >= bytes.size()) break;
        n = std::min(n, bytes.size() - at);
        chunks.push_back(n);
        at += n;
    }
    if (at < bytes.size()) chunks.push_back(bytes.size() - at);

    Frames whole = read_in(bytes, {bytes.size()});
    Frames cut_up = read_in(bytes, chunks);
    FUZZ_CHECK(whole.error == cut_up.error, "the error depends on the chunking");
    FUZZ_CHECK(whole.frames == cut_up.frames, "the frames depend on the chunking");

    std::string again;
    for (const auto& [type, payload] : whole.frames) {
        check_payloads(payload);
        append_frame(again, type, payload);
    }
    Frames reread = read_in(again, {again.size()});
    FUZZ_CHECK(!reread.error && reread.frames == whole.frames, "frames do not read back");
    return 0;
}
