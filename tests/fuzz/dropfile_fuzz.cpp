// dropfile_fuzz.cpp - the drop-file reader on any file content.
//
// The file is split into the pieces the reader must see (lines of at most
// 80 characters, line feed included) and the fields it must set are worked
// out from them. Values the door's fields cannot hold (ports past COM255,
// speeds and limits outside 16 bits) are only held to what matters: a
// speed above zero never becomes a local run. Texts must end within their
// buffers and no other door variable may change.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"

namespace {

constexpr size_t kPiece = 80;  // characters a read takes, line feed included

// A line as the C string the door sees, without its trailing line ends.
std::string text_of(const std::string& line) {
    std::string s = line.c_str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

void check_text(const char* what, const char* buf, size_t size, const std::string& want) {
    FUZZ_CHECK(std::memchr(buf, 0, size) != nullptr, "%s is not zero-terminated", what);
    FUZZ_CHECK(want == buf, "%s is [%s], want [%s]", what, buf, want.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::reset_door_state();
    std::strcpy(path, fuzz::workdir().c_str());
    fuzz::write_file("DORINFO1.DEF", data, size);
    fuzz::DoorState* before = fuzz::snapshot_door_state();
    int code = 0;
    if (!fuzz::run_door(READINFO, code)) fuzz::fail("READINFO ended the program (code %d)", code);
    std::string changed = fuzz::changed_door_state(
        before,
        "system_name commport baud username graphics timelimit nodenumber dropfile dropdir");
    fuzz::free_door_state(before);
    FUZZ_CHECK(changed.empty(), "READINFO changed %s", changed.c_str());

    std::vector<std::string> lines =
        fuzz::dos_lines(fuzz::dos_text({reinterpret_cast<const char*>(data), size}), kPiece);
    auto line = [&lines](size_t n) -> const std::string* {
        return n <= lines.size() ? &lines[n - 1] : nullptr;
    };

    check_text("system_name", system_name, sizeof system_name,
               line(1) ? text_of(*line(1)).substr(0, 63) : "");

    long port = 0;
    if (line(4) && std::strlen(line(4)->c_str()) > 3)
        port = std::strtol(line(4)->c_str() + 3, nullptr, 10);
    if (port >= 0 && port <= 255)
        FUZZ_CHECK(commport == (port > 0 ? port - 1 : 0), "commport %d from COM%ld", commport,
                   port);

    long speed = line(5) ? std::strtol(line(5)->c_str(), nullptr, 10) : 0;
    if (speed >= 0 && speed <= 65535) FUZZ_CHECK(baud == speed, "baud %u, want %ld", baud, speed);
    if (speed >= 0) FUZZ_CHECK((baud == 0) == (speed == 0), "speed %ld gave baud %u", speed, baud);

    std::string name = "Rowan Pelly";
    if (line(7)) name = text_of(*line(7)).substr(0, 35);
    if (line(8)) name = (name + " " + text_of(*line(8))).substr(0, 35);
    check_text("username", username, sizeof username, name);

    long ansi = line(10) ? std::strtol(line(10)->c_str(), nullptr, 10) : 0;
    FUZZ_CHECK(graphics == (ansi != 0 ? 1 : 0), "graphics %d from %ld", graphics, ansi);

    long limit = line(12) ? std::strtol(line(12)->c_str(), nullptr, 10) : 30;
    if (limit >= 0 && limit <= 65535)
        FUZZ_CHECK(timelimit == limit, "timelimit %u, want %ld", timelimit, limit);
    return 0;
}
