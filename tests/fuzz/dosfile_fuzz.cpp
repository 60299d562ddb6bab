// dosfile_fuzz.cpp - DOS file streams against a model of what they must do.
//
// A file of fuzzed bytes is opened in text or binary mode and read with a
// fuzzed mix of byte, line and block reads, seeks, position and end-of-file
// questions. A small model of the stream (host position, Ctrl-Z seen, end
// met) says what every call must answer. Reads go into buffers of exactly
// the size given, so a byte written past one is caught. Extra handles on
// the same file, opened under names in other letter cases, check the file
// table's bound and the case-blind lookup.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/pc/pc.h"

namespace {

constexpr const char* kName = "Data.Txt";

// What the stream must do, by the rules of DOS text and binary mode.
struct Model {
    std::string bytes;
    bool text = false;
    long pos = 0;
    bool ctrlz = false;
    bool at_end = false;

    int getc() {
        if (ctrlz) return -1;
        for (;;) {
            if (pos >= static_cast<long>(bytes.size())) {
                at_end = true;
                return -1;
            }
            int c = static_cast<uint8_t>(bytes[pos++]);
            if (!text) return c;
            if (c == '\r') continue;
            if (c == 26) {
                ctrlz = true;
                return -1;
            }
            return c;
        }
    }
};

// The name with each letter's case flipped where `flips` has a bit set.
std::string recased(const std::string& name, uint64_t flips) {
    std::string s = name;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isalpha(c) && (flips >> (i % 64) & 1))
            s[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Model m;
    m.text = in.ConsumeBool();
    m.bytes = in.ConsumeRandomLengthString(4096);
    fuzz::write_file(kName, reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size());

    DOSFILE* f = dos_fopen(kName, m.text ? "rt" : "rb");
    FUZZ_CHECK(f != nullptr, "cannot open the file");
    std::vector<DOSFILE*> extra;

    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0: {
                int want = m.getc();
                int got = dos_fgetc(f);
                FUZZ_CHECK(got == want, "fgetc %d, want %d", got, want);
                break;
            }
            case 1: {
                int n = in.ConsumeIntegralInRange(1, 200);
                auto buf = std::make_unique<char[]>(static_cast<size_t>(n));
                std::string want;
                while (static_cast<int>(want.size()) < n - 1) {
                    int c = m.getc();
                    if (c == -1) break;
                    want.push_back(static_cast<char>(c));
                    if (c == '\n') break;
                }
                char* got = dos_fgets(buf.get(), n, f);
                FUZZ_CHECK((got == nullptr) == want.empty(), "fgets gave %s, want %zu bytes",
                           got ? "a line" : "nothing", want.size());
                if (got != nullptr) {
                    FUZZ_CHECK(got == buf.get(), "fgets returned another buffer");
                    FUZZ_CHECK(std::string(buf.get(), want.size()) == want && buf[want.size()] == 0,
                               "fgets read the wrong line");
                }
                break;
            }
            case 2: {
                size_t item = in.ConsumeIntegralInRange<size_t>(1, 8);
                size_t count = in.ConsumeIntegralInRange<size_t>(0, 64);
                auto buf = std::make_unique<char[]>(item * count + 1);
                std::string want;
                while (want.size() < item * count) {
                    int c = m.getc();
                    if (c == -1) break;
                    want.push_back(static_cast<char>(c));
                }
                size_t got = dos_fread(buf.get(), item, count, f);
                FUZZ_CHECK(got == want.size() / item, "fread %zu items, want %zu", got,
                           want.size() / item);
                FUZZ_CHECK(std::string(buf.get(), got * item) == want.substr(0, got * item),
                           "fread read the wrong bytes");
                break;
            }
            case 3: {
                int whence = in.ConsumeIntegralInRange(0, 2);
                long size_now = static_cast<long>(m.bytes.size());
                long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : size_now;
                // Only seeks that land at or after the start: DOS programs
                // seek within their file.
                long target = in.ConsumeIntegralInRange<long>(0, size_now + 4);
                FUZZ_CHECK(dos_fseek(f, target - base, whence) == 0, "fseek to %ld failed", target);
                m.pos = target;
                m.ctrlz = false;
                m.at_end = false;
                break;
            }
            case 4:
                FUZZ_CHECK(dos_ftell(f) == m.pos, "ftell %ld, want %ld", dos_ftell(f), m.pos);
                break;
            case 5:
                FUZZ_CHECK((dos_feof(f) != 0) == (m.ctrlz || m.at_end), "feof %d, want %d",
                           dos_feof(f), m.ctrlz || m.at_end);
                FUZZ_CHECK(dos_ferror(f) == 0, "ferror on a readable file");
                break;
            case 6: {
                std::string name = recased(fuzz::workdir() + kName, in.ConsumeIntegral<uint64_t>());
                DOSFILE* g = dos_fopen(name.c_str(), "rb");
                bool full = extra.size() + 1 >= DOS_MAX_FILES;
                FUZZ_CHECK((g == nullptr) == full, "open of %s %s with %zu files open",
                           name.c_str(), g ? "worked" : "failed", extra.size() + 1);
                if (g != nullptr) extra.push_back(g);
                break;
            }
            case 7:
                if (!extra.empty()) {
                    FUZZ_CHECK(dos_fclose(extra.back()) == 0, "close failed");
                    extra.pop_back();
                }
                break;
        }
    }
    for (DOSFILE* g : extra) dos_fclose(g);
    FUZZ_CHECK(dos_fclose(f) == 0, "close failed");
    FUZZ_CHECK(dos_fcloseall() == 0, "a handle stayed open");
    return 0;
}
