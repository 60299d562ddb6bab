// terminfo_fuzz.cpp - the console's reader of compiled terminfo entries.
//
// The fuzzed bytes are parsed from a buffer of exactly their size, so a
// byte read past the end is caught; an entry that parses gives strings
// that lie within it. The same bytes are then put in a database folder of
// their own and looked up by type name, as the console does at start-up,
// without the terminfo library: what is drawn with has a clear string and
// cursor moves, and no answer is made up for bytes that do not parse.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "machine.h"
#include "platform/console/screen.h"
#include "platform/console/terminfo.h"

namespace {

using pc::console::EntryCaps;
using pc::console::TermCaps;
using pc::console::TermEntry;

constexpr const char* kType = "gzt-fuzz";

// The database folder, made once in the target's private directory
// (which goes when the fuzzer ends), and the entry's path in it.
const std::string& entry_path() {
    static std::string path;
    if (path.empty()) {
        fuzz::boot();
        const std::string dir = fuzz::workdir() + "terminfo";
        const std::string letter = dir + "/g";
        if (mkdir(dir.c_str(), 0700) != 0 || mkdir(letter.c_str(), 0700) != 0)
            fuzz::fail("no folder %s", letter.c_str());
        setenv("TERMINFO", dir.c_str(), 1);
        unsetenv("TERMINFO_DIRS");
        unsetenv("HOME");
        path = letter + "/" + kType;
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
    std::memcpy(copy.get(), data, size);
    TermEntry entry;
    const bool parsed = pc::console::parse_term_entry(copy.get(), size, entry);
    for (int i = 0; i < TermEntry::kStrings; ++i) {
        FUZZ_CHECK(parsed || (!entry.has[i] && entry.str[i].empty()),
                   "string %d kept from an entry that did not parse", i);
        FUZZ_CHECK(entry.str[i].size() < size + 1, "string %d is %zu bytes of a %zu-byte entry", i,
                   entry.str[i].size(), size);
        FUZZ_CHECK(entry.has[i] || entry.str[i].empty(), "string %d absent but not empty", i);
    }

    const std::string& path = entry_path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
        fuzz::fail("cannot write %s", path.c_str());
    TermCaps caps;
    const EntryCaps got =
        pc::console::term_caps_from_entry(kType, pc::console::kRows, pc::console::kCols, caps);
    if (!parsed)
        FUZZ_CHECK(got == EntryCaps::unreadable, "bytes that do not parse answered %d",
                   static_cast<int>(got));
    if (got == EntryCaps::drawn) {
        FUZZ_CHECK(!caps.clear.empty() && caps.ansi_moves, "drawn without clear or moves");
        FUZZ_CHECK(caps.colors == 0 || caps.colors >= 8, "%d colours", caps.colors);
        FUZZ_CHECK(!caps.builtin, "the built-in description for an entry read");
    }
    return 0;
}
