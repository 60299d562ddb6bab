// attach_protocol.h - what the door and `gazetron --attach` say to each
// other on the console socket.
//
// Both directions carry frames: a type byte, the payload's length as four
// bytes (most significant first), then the payload. The client opens with
// the charset its terminal takes (a door that predates that frame skips it;
// a client that does not send it gets UTF-8) and a hello (its terminal's
// size and type); the door answers with an accept and
// then only display bytes, or with one notice (a line for the sysop) before
// it closes the connection. The client sends keys and size changes.
//
// Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/charset/cp437.h"

namespace pc::attach {

enum Type : uint8_t {
    kCharset = 'C',  // client, before its hello: "utf8" or "ascii"
    kHello = 'H',    // client: rows and columns (two bytes each), then TERM
    kSize = 'S',     // client: rows and columns, after a resize
    kKeys = 'K',     // client: bytes the sysop typed
    kAccept = 'A',   // door: the console is the client's; the picture follows
    kDisplay = 'D',  // door: bytes for the client's terminal
    kNotice = 'N',   // door: a line for the sysop; the connection closes after it
};

constexpr size_t kHeader = 5;
// The longest terminal type a hello may name.
constexpr size_t kMaxTermName = 64;

// Appends one frame to `out`.
void append_frame(std::string& out, Type type, std::string_view payload);

// Payloads of the client's hello and size frames.
std::string hello_payload(int rows, int cols, std::string_view term);
std::string size_payload(int rows, int cols);
// Reads them back. False when the payload is malformed: too short, a size of
// 0, or a terminal type that is empty, too long, or has a byte that no
// terminfo name has (only letters, digits and . _ + - are taken).
bool parse_hello(std::string_view payload, int& rows, int& cols, std::string& term);
bool parse_size(std::string_view payload, int& rows, int& cols);
// The charset frame's payload, and back (false for anything else).
std::string_view charset_payload(charset::Charset charset);
bool parse_charset(std::string_view payload, charset::Charset& charset);

// Cuts received bytes into frames, in any chunking.
class FrameReader {
  public:
    // `max_payload`: a longer frame is a protocol error.
    explicit FrameReader(size_t max_payload) : max_(max_payload) {}

    enum class Result { none, frame, error };
    // Adds bytes as they came.
    void feed(const void* data, size_t n);
    // The next complete frame, or none yet; after an error, error for good.
    Result next(Type& type, std::string& payload);
    // Bytes held that are not a complete frame yet.
    size_t pending() const { return buf_.size() - at_; }

  private:
    size_t max_;
    std::string buf_;
    size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace pc::attach
