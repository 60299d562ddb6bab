// machine.cpp - the fuzz targets' simulated PC, door state reset and files.
#include "machine.h"

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "door/files/files.h"
#include "door/state.h"
#include "door/timer/timer.h"
#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "platform/serial/driver.h"
#include "support/simulated_clock.h"

namespace fuzz {

// A copy of every variable of the door state (state.h's list).
struct DoorState {
#define DOOR_STATE_COPY(name) std::remove_reference_t<decltype(::name)> name;
    DOOR_STATE(DOOR_STATE_COPY)
#undef DOOR_STATE_COPY
};

namespace {

std::optional<pc::Machine> machine;
std::optional<pc::SimulatedClock> clock;
std::optional<pc::console::Console> console;
// The sysop's keyboard: whenever the door looks for a key and none is
// waiting, Enter is there, so every prompt is answered at once.
class EnterKeyboard : public pc::Keyboard {
  public:
    bool pump(pc::KeyQueue& keys) override {
        if (keys.empty()) keys.push(0x1C0D);
        return false;
    }
};

EnterKeyboard keyboard;
std::optional<pc::serial::Driver> driver;
std::jmp_buf ended;
int end_code = 0;
std::string dir;
DoorState initial;

// Every variable and its name, for copying and comparing in one place.
template <typename F>
void each_field(DoorState& s, F&& f) {
#define DOOR_STATE_FIELD(name) f(#name, &s.name, sizeof s.name, &::name);
    DOOR_STATE(DOOR_STATE_FIELD)
#undef DOOR_STATE_FIELD
}

void capture(DoorState& s) {
    each_field(
        s, [](const char*, void* copy, size_t n, const void* live) { std::memcpy(copy, live, n); });
}

// A fresh PC: what a program end leaves behind is thrown away.
void install() {
    clock.emplace(pc::TimeOfDay{12, 0, 0, 0});
    console.emplace(pc::console::DisplayKind::none, -1, *clock);
    driver.emplace(
        nullptr, nullptr, [](int ms) { pc::machine().idle(ms); }, nullptr, *clock);
    machine.emplace();
    machine->clock = &*clock;
    machine->console = &*console;
    machine->keyboard = &keyboard;
    machine->serial = &*driver;
    // The end of the program comes back to run_door instead of ending the
    // process.
    machine->on_end = [](int code) {
        end_code = code;
        std::longjmp(ended, 1);
    };
    pc::install(&*machine);
}

}  // namespace

// Every target's PC is booted before its first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    boot();
    return 0;
}

void boot() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    char tmpl[] = "/tmp/gazetron-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) fail("cannot make a private directory");
    dir = std::string(tmpl) + "/";
    // The files of the last input go with the directory when the fuzzer ends.
    std::atexit([] { std::filesystem::remove_all(dir); });
    capture(initial);
    install();
}

const std::string& workdir() {
    return dir;
}

void reboot() {
    install();
}

bool run_door(void (*fn)(), int& code) {
    if (setjmp(ended) != 0) {
        code = end_code;
        dos_fcloseall();
        install();
        return false;
    }
    fn();
    return true;
}

void reset_door_state() {
    each_field(initial, [](const char*, const void* copy, size_t n, void* live) {
        std::memcpy(live, copy, n);
    });
}

DoorState* snapshot_door_state() {
    auto* s = new DoorState;
    capture(*s);
    return s;
}

std::string changed_door_state(const DoorState* before, const char* allowed) {
    std::string changed;
    std::string names = std::string(" ") + allowed + " ";
    DoorState copy = *before;
    each_field(copy, [&](const char* name, const void* was, size_t n, const void* live) {
        if (names.find(std::string(" ") + name + " ") != std::string::npos) return;
        if (std::memcmp(was, live, n) != 0)
            changed += std::string(changed.empty() ? "" : " ") + name;
    });
    return changed;
}

void free_door_state(DoorState* s) {
    delete s;
}

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) fail("cannot write %s", name);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write %s", name);
    std::fclose(f);
}

std::string dos_text(std::string_view file) {
    std::string t;
    for (char c : file) {
        if (c == 26) break;
        if (c != '\r') t.push_back(c);
    }
    return t;
}

std::vector<std::string> dos_lines(const std::string& text, size_t most) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        end = std::min(end, pos + most);
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::vector<std::string> text_lines(const std::string& text, size_t keep) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf;
        // The C string the reader sees: up to a zero byte, at most `keep`.
        std::string line = text.substr(pos, std::min(end - pos, keep));
        out.push_back(line.c_str());
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> read_drop_file(const char* name, const uint8_t* data, size_t size) {
    reset_door_state();
    std::strcpy(::path, workdir().c_str());
    write_file(name, data, size);
    DoorState* before = snapshot_door_state();
    int code = 0;
    if (!run_door(READINFO, code)) fail("READINFO ended the program (code %d)", code);
    std::string changed = changed_door_state(
        before,
        "system_name commport baud username usernumber graphics timelimit nodenumber dropfile "
        "dropdir callerhandle");
    free_door_state(before);
    FUZZ_CHECK(changed.empty(), "READINFO changed %s", changed.c_str());
    FUZZ_CHECK(std::memchr(system_name, 0, sizeof system_name), "system_name not terminated");
    FUZZ_CHECK(std::memchr(username, 0, sizeof username), "username not terminated");
    return text_lines(dos_text({reinterpret_cast<const char*>(data), size}), 80);
}

std::vector<size_t> split(FuzzedDataProvider& in, size_t total, size_t most) {
    std::vector<size_t> pieces;
    for (size_t pos = 0; pos < total;) {
        size_t n = std::min(total - pos, in.ConsumeIntegralInRange<size_t>(1, most));
        pieces.push_back(n);
        pos += n;
    }
    return pieces;
}

void fail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::fputs("FUZZ INVARIANT BROKEN: ", stderr);
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

}  // namespace fuzz
