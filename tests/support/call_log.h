// call_log.h - the serial services a run called, as the tests read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::serial {

// Services in order, two hex digits each ("04 0B 03 05"): the first 524288,
// then " ...", so that a long run stays small. Fed by
// Driver::observe_calls([&log](uint8_t s) { log.add(s); }).
struct CallLog {
    std::string text;
    size_t calls = 0;
    void add(uint8_t service) {
        constexpr size_t kKept = 1 << 19;
        if (calls >= kKept) {
            if (calls++ == kKept) text += " ...";
            return;
        }
        static constexpr char hex[] = "0123456789ABCDEF";
        if (!text.empty()) text += ' ';
        text += hex[service >> 4];
        text += hex[service & 15];
        ++calls;
    }
};

}  // namespace pc::serial
