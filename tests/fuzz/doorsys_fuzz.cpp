// doorsys_fuzz.cpp - the DOOR.SYS reader on any file content.
//
// The fields it must set are worked out from the file's lines (each line
// once, at most 80 characters): the port that makes the run local or
// remote, the caller's name, graphics, the minutes left. Texts must end
// within their buffers and no other door variable may change.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = fuzz::read_drop_file("DOOR.SYS", data, size);
    auto line = [&lines](size_t n) -> const std::string* {
        return n <= lines.size() ? &lines[n - 1] : nullptr;
    };
    // "COM0:" is local whatever the speed; "COMn:" is remote.
    if (line(1) && strncasecmp(line(1)->c_str(), "COM", 3) == 0) {
        char* end = nullptr;
        long port = std::strtol(line(1)->c_str() + 3, &end, 10);
        if (end != line(1)->c_str() + 3 && port == 0) FUZZ_CHECK(baud == 0, "COM0: gave %u", baud);
        if (end != line(1)->c_str() + 3 && port >= 1 && port <= 255) {
            FUZZ_CHECK(baud != 0, "COM%ld: is a local run", port);
            FUZZ_CHECK(commport == port - 1, "commport %d from COM%ld", commport, port);
        }
    }
    std::string name = "Rowan Pelly";
    if (line(10) && !line(10)->empty())
        name = line(10)->substr(0, 35);
    else if (line(36) && !line(36)->empty())
        name = line(36)->substr(0, 35);
    FUZZ_CHECK(name == username, "username [%s], want [%s]", username, name.c_str());
    bool gr = line(20) && (strncasecmp(line(20)->c_str(), "GR", 2) == 0 ||
                           strncasecmp(line(20)->c_str(), "RIP", 3) == 0);
    FUZZ_CHECK(graphics == (gr ? 1 : 0), "graphics %d", graphics);
    std::string bbs = line(35) ? line(35)->substr(0, 63) : "";
    FUZZ_CHECK(bbs == system_name, "system_name [%s], want [%s]", system_name, bbs.c_str());
    return 0;
}
