// exitinfo_fuzz.cpp - the user flag update on any flag line and any file.
//
// The flag line and the exit-information file are fuzzed. A file shorter
// than a record must end the program with code 0 and stay as it was. Any
// other file keeps its length and every byte, except that the flag the
// line names ("A1" to "D8", any case, blanks before the number allowed)
// loses its bit; a line that names no flag changes nothing. No door
// variable changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"

namespace {

std::string read_all(const char* name) {
    std::string s;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) fuzz::fail("%s vanished", name);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::reset_door_state();
    std::strcpy(path, fuzz::workdir().c_str());
    std::string line = in.ConsumeRandomLengthString(OPTIONLEN - 1);
    std::memcpy(flag, line.data(), line.size());  // zero bytes inside stay
    std::string file = in.ConsumeRemainingBytesAsString();
    fuzz::write_file("EXITINFO.BBS", reinterpret_cast<const uint8_t*>(file.data()), file.size());

    std::string want = file;
    int letter = std::toupper(static_cast<unsigned char>(flag[0]));
    long number = flag[0] != '\0' ? std::strtol(flag + 1, nullptr, 10) : 0;
    if (want.size() >= sizeof user && letter >= 'A' && letter <= 'D' && number >= 1 && number <= 8)
        want[361 + (letter - 'A')] &= static_cast<char>(~(1u << (number - 1)));

    fuzz::DoorState* before = fuzz::snapshot_door_state();
    int code = 0;
    bool returned = fuzz::run_door(SETUSERFLAG, code);
    std::string changed = fuzz::changed_door_state(before, "user");
    fuzz::free_door_state(before);
    FUZZ_CHECK(changed.empty(), "SETUSERFLAG changed %s", changed.c_str());
    if (file.size() < sizeof user)
        FUZZ_CHECK(!returned && code == 0, "a %zu-byte file %s", file.size(),
                   returned ? "did not end the run" : "ended the run with another code");
    else
        FUZZ_CHECK(returned, "a %zu-byte file ended the run (code %d)", file.size(), code);

    std::string got = read_all("EXITINFO.BBS");
    FUZZ_CHECK(got.size() == file.size(), "the file went from %zu to %zu bytes", file.size(),
               got.size());
    for (size_t i = 0; i < got.size(); ++i)
        FUZZ_CHECK(got[i] == want[i], "byte %zu is %02X, want %02X (flag line [%s])", i,
                   static_cast<unsigned char>(got[i]), static_cast<unsigned char>(want[i]), flag);
    return 0;
}
