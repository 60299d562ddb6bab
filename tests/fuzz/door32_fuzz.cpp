// door32_fuzz.cpp - the DOOR32.SYS reader on any file content.
//
// The fields it must set are worked out from the file's lines (each line
// once, at most 80 characters): the names, the BBS software, the comm type
// that makes the run local or remote, the link it names. Texts must end
// within their buffers and no other door variable may change.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"
#include "platform/machine/machine.h"
#include "platform/serial/driver.h"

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
    // A handle naming one of this process's own descriptors (the fuzzer's
    // log) would be taken as the caller's line and its output sent
    // elsewhere: such inputs are passed over.
    std::vector<std::string> first =
        fuzz::text_lines(fuzz::dos_text({reinterpret_cast<const char*>(data), size}), 80);
    bool given = false;
    long fd = number(first.size() >= 2 ? &first[1] : nullptr, given);
    if (given && fd >= 0 && fd <= 65535 && fcntl(static_cast<int>(fd), F_GETFD) != -1) return 0;

    pc::machine().serial->assign(0, "");
    std::vector<std::string> lines = fuzz::read_drop_file("DOOR32.SYS", data, size);
    auto line = [&lines](size_t n) -> const std::string* {
        return n <= lines.size() ? &lines[n - 1] : nullptr;
    };
    bool present = false;
    long comm = number(line(1), present);
    long handle = number(line(2), present);
    bool linked = (comm == 1 || comm == 2) && present && handle >= 0 && handle <= 65535;
    // A remote comm type without a descriptor has no caller's line: local.
    FUZZ_CHECK((baud != 0) == linked, "comm type %ld, handle %ld gave baud %u", comm, handle, baud);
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

    std::string setting = pc::machine().serial->setting(0);
    std::string link = "fd:" + std::to_string(handle);
    if (!linked)
        FUZZ_CHECK(setting != link || handle < 0, "port set to %s with comm type %ld",
                   setting.c_str(), comm);
    else
        FUZZ_CHECK(setting == link || setting == "/dev/ttyS0", "port set to %s, want %s",
                   setting.c_str(), link.c_str());
    return 0;
}
