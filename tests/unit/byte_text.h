// byte_text.h - byte strings for the filter tests: made from string
// literals, and shown readably (controls and 80h-FFh as <XX>) in failures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes b(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Readable form of a byte string for failure messages.
inline std::string show(const Bytes& bytes) {
    std::string s;
    for (uint8_t c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            s += hex;
        }
    }
    return s;
}

}  // namespace test_bytes
