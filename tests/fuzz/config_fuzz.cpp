// config_fuzz.cpp - the configuration reader on any file content.
//
// The file is read back by an independent line splitter that says what the
// news item table must hold; beyond that every text must end within its
// buffer, the count stays within the table, slots past the last pair stay
// empty and no other door variable changes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/files/files.h"
#include "door/state.h"
#include "machine.h"
#include "platform/charset/cp437_from_utf8.h"

namespace {

// The configuration's lines as they must be stored: a line that does not
// fit 79 bytes with its line feed keeps 78 characters and gets a line feed.
std::vector<std::string> config_lines(const std::string& t) {
    std::vector<std::string> lines = fuzz::dos_lines(t, t.size() + 1);
    for (std::string& line : lines)
        if (line.size() > OPTIONLEN - 1) line = line.substr(0, OPTIONLEN - 2) + "\n";
    return lines;
}

void check_stored(const char* what, int slot, const char* buf, const std::string& want) {
    FUZZ_CHECK(std::memchr(buf, 0, OPTIONLEN) != nullptr, "%s %d is not zero-terminated", what,
               slot);
    FUZZ_CHECK(want.size() < OPTIONLEN, "reference line too long");
    FUZZ_CHECK(std::memcmp(buf, want.c_str(), want.size() + 1) == 0,
               "%s %d holds [%.80s], want [%s]", what, slot, buf, want.c_str());
}

// What the reader makes of the file's text: a file written in UTF-8 (the
// whole text up to a Ctrl-Z decides) is read as CP437.
std::string as_read(const uint8_t* data, size_t size) {
    std::string text = fuzz::dos_text({reinterpret_cast<const char*>(data), size});
    const void* z = std::memchr(data, 26, size);
    size_t upto = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - data) : size;
    pc::charset::Utf8Sniffer sniff;
    sniff.feed(data, upto);
    if (!sniff.is_utf8()) return text;
    std::string out;
    pc::charset::Cp437FromUtf8 convert;
    uint8_t bytes[pc::charset::kMaxLookAlike];
    for (char c : text)
        out.append(reinterpret_cast<char*>(bytes), convert.feed(static_cast<uint8_t>(c), bytes));
    out.append(reinterpret_cast<char*>(bytes), convert.finish(bytes));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::reset_door_state();
    fuzz::write_file("gazetron.cfg", data, size);
    fuzz::DoorState* before = fuzz::snapshot_door_state();
    int code = 0;
    if (!fuzz::run_door(GETOPTIONS, code))
        fuzz::fail("GETOPTIONS ended the program (code %d) with its file present", code);

    std::string changed = fuzz::changed_door_state(before, "numoptions flag options tmslp");
    fuzz::free_door_state(before);
    FUZZ_CHECK(changed.empty(), "GETOPTIONS changed %s", changed.c_str());

    std::vector<std::string> lines = config_lines(as_read(data, size));
    long count = lines.empty() ? 0 : std::strtol(lines[0].c_str(), nullptr, 10);
    count = count < 0 ? 0 : count > 9 ? 9 : count;
    FUZZ_CHECK(numoptions == count, "numoptions %d, want %ld", numoptions, count);
    FUZZ_CHECK(numoptions >= 0 && numoptions <= MAXOPTIONS, "numoptions %d", numoptions);

    check_stored("flag", 0, flag, lines.size() > 1 ? lines[1] : "");
    for (int i = 0; i < MAXOPTIONS; ++i) {
        bool paired = i < count;
        size_t title = 2 + 2 * static_cast<size_t>(i), pause = title + 1;
        check_stored("title", i, options[i], paired && title < lines.size() ? lines[title] : "");
        int16_t want = paired && pause < lines.size()
                           ? static_cast<int16_t>(std::strtol(lines[pause].c_str(), nullptr, 10))
                           : 0;
        FUZZ_CHECK(tmslp[i] == want, "pause %d is %d, want %d", i, tmslp[i], want);
    }
    return 0;
}
