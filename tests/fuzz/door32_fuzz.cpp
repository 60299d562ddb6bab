// door32_fuzz.cpp - the DOOR32.SYS reader on any file content.
//
// The fields it must set are worked out from the file's lines (each line
// once, at most 80 characters): the names, the BBS software, the comm type
// that makes the run local or remote, the handle it names. Texts must end
// within their buffers and no other door variable may change.
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"

namespace {

// The number a line starts with, and whether it has one.
long number(const std::string* line, bool& present) {
    present = false;
    if (line == nullptr) return 0;
    char* end = nullptr;
    long v = std::strtol(line->c_str(), &end, 10);
    present = end != line->c_str();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = fuzz::read_drop_file("DOOR32.SYS", data, size);
    auto line = [&lines](size_t n) -> const std::string* {
        return n <= lines.size() ? &lines[n - 1] : nullptr;
    };
    bool present = false;
    long comm = number(line(1), present);
    long handle = number(line(2), present);
    // Comm types 1 and 2 are remote, with or without a descriptor.
    bool remote = comm == 1 || comm == 2;
    FUZZ_CHECK((baud != 0) == remote, "comm type %ld, handle %ld gave baud %u", comm, handle, baud);
    FUZZ_CHECK(commport == 0, "commport %d", commport);

    std::string bbs = line(4) ? line(4)->substr(0, 63) : "";
    FUZZ_CHECK(bbs == system_name, "system_name [%s], want [%s]", system_name, bbs.c_str());
    std::string name = "Rowan Pelly";
    if (line(6) && !line(6)->empty())
        name = line(6)->substr(0, 35);
    else if (line(7) && !line(7)->empty())
        name = line(7)->substr(0, 35);
    FUZZ_CHECK(name == username, "username [%s], want [%s]", username, name.c_str());

    long emulation = number(line(10), present);
    FUZZ_CHECK(graphics == (present && emulation >= 1 ? 1 : 0), "graphics %d", graphics);

    // The handle is kept for the start-up to judge; only a number in range.
    bool given_handle = false;
    long h = number(line(2), given_handle);
    long want = given_handle && h >= 0 && h <= 65535 ? h : -1;
    FUZZ_CHECK(callerhandle == want, "callerhandle %d, want %ld", callerhandle, want);
    return 0;
}
