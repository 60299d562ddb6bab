// attach_protocol.cpp - frames of the console socket.
#include "platform/attach/attach_protocol.h"

#include <algorithm>

namespace pc::attach {

namespace {

// A terminal size word: rows or columns, 1-9999.
constexpr int kMaxCells = 9999;

void put16(std::string& out, int v) {
    v = std::clamp(v, 0, 0xFFFF);
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

int get16(std::string_view s, size_t at) {
    return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}

bool term_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

}  // namespace

void append_frame(std::string& out, Type type, std::string_view payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    out.push_back(static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
    out.append(payload);
}

std::string size_payload(int rows, int cols) {
    std::string p;
    put16(p, rows);
    put16(p, cols);
    return p;
}

std::string hello_payload(int rows, int cols, std::string_view term) {
    std::string p = size_payload(rows, cols);
    p.append(term);
    return p;
}

bool parse_size(std::string_view payload, int& rows, int& cols) {
    if (payload.size() != 4) return false;
    int r = get16(payload, 0), c = get16(payload, 2);
    if (r < 1 || c < 1 || r > kMaxCells || c > kMaxCells) return false;
    rows = r;
    cols = c;
    return true;
}

bool parse_hello(std::string_view payload, int& rows, int& cols, std::string& term) {
    if (payload.size() < 5 || payload.size() > 4 + kMaxTermName) return false;
    std::string_view name = payload.substr(4);
    // A leading '-' or '.' could read as an option or a hidden path to
    // whatever looks the name up.
    if (name[0] == '-' || name[0] == '.' || !std::all_of(name.begin(), name.end(), term_char))
        return false;
    if (!parse_size(payload.substr(0, 4), rows, cols)) return false;
    term.assign(name);
    return true;
}

std::string_view charset_payload(charset::Charset charset) {
    return charset == charset::Charset::ascii ? "ascii" : "utf8";
}

bool parse_charset(std::string_view payload, charset::Charset& charset) {
    if (payload == "utf8") {
        charset = charset::Charset::utf8;
    } else if (payload == "ascii") {
        charset = charset::Charset::ascii;
    } else {
        return false;
    }
    return true;
}

void FrameReader::feed(const void* data, size_t n) {
    if (failed_) return;
    if (at_ > 0 && at_ == buf_.size()) {
        buf_.clear();
        at_ = 0;
    }
    buf_.append(static_cast<const char*>(data), n);
}

FrameReader::Result FrameReader::next(Type& type, std::string& payload) {
    if (failed_) return Result::error;
    if (pending() < kHeader) return Result::none;
    const auto* h = reinterpret_cast<const uint8_t*>(buf_.data() + at_);
    const size_t n = (size_t{h[1]} << 24) | (size_t{h[2]} << 16) | (size_t{h[3]} << 8) | h[4];
    if (n > max_) {
        failed_ = true;
        buf_.clear();
        at_ = 0;
        return Result::error;
    }
    if (pending() < kHeader + n) return Result::none;
    type = static_cast<Type>(h[0]);
    payload.assign(buf_, at_ + kHeader, n);
    at_ += kHeader + n;
    // What is left moves to the front once it is a small part of the buffer.
    if (at_ == buf_.size()) {
        buf_.clear();
        at_ = 0;
    } else if (at_ > 65536 && at_ * 2 > buf_.size()) {
        buf_.erase(0, at_);
        at_ = 0;
    }
    return Result::frame;
}

}  // namespace pc::attach
