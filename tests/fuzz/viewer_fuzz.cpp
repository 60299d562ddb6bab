// viewer_fuzz.cpp - the news item viewer's line reading on any file.
//
// A local run shows a fuzzed news item with a fuzzed page length, pause and
// mode; the sysop's keyboard answers every prompt with Enter. The viewer
// must come back with its file closed and the cursor in the text area.
// In the plain-text way in (printable bytes, no 'H' so that no text can
// pass for the prompt) more must hold: every character of the file reaches
// the console in order, the continue prompt comes once a page and once at
// the end, and the status bar keeps its name field.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/state.h"
#include "machine.h"
#include "platform/console/console.h"
#include "platform/console/transcript.h"
#include "platform/machine/machine.h"

namespace {

constexpr const char* kPrompt = "Hit [Enter] to continue";
constexpr size_t kPiece = 180;  // characters one line read takes

std::string visible(const std::string& s) {
    std::string v;
    for (char c : s)
        if (c > 0x20 && c < 0x7F) v.push_back(c);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool plain = in.ConsumeBool();
    const uint8_t page_lengths[] = {0, 1, 2, 3, 5, 24};
    const uint8_t page = page_lengths[in.ConsumeIntegralInRange<size_t>(0, 5)];
    const int pause = in.ConsumeIntegralInRange(0, 2);
    const bool ansi = in.ConsumeBool();
    std::string file = in.ConsumeRemainingBytesAsString();
    if (plain) {
        std::string kept;
        for (char c : file)
            if ((c >= 0x20 && c < 0x7F && c != 'H') || c == '\n' || c == '\r' || c == 26)
                kept.push_back(c);
        file = kept;
    }

    fuzz::reboot();
    fuzz::reset_door_state();
    numlines = page;
    graphics = ansi;
    timelimit = 65535;  // no logoff in the middle of a long item
    rg.h.ah = 0x2C;
    int86(0x21, &rg, &rg);
    starter = {rg.h.ch, rg.h.cl, rg.h.dh, rg.h.dl};
    fuzz::write_file("nwsfile1.ANS", reinterpret_cast<const uint8_t*>(file.data()), file.size());

    static char name[16];
    static int paged;
    std::strcpy(name, "nwsfile1.ANS");
    paged = pause;
    int code = 0;
    if (!fuzz::run_door([] { READTEXT(name, paged); }, code))
        fuzz::fail("the viewer ended the run (code %d)", code);
    FUZZ_CHECK(dos_fcloseall() == 0, "the news file stayed open");
    const pc::console::Screen& screen = pc::machine().console->screen();
    FUZZ_CHECK(screen.row() <= 23, "the cursor is on row %d, past the text area", screen.row());
    if (!plain) return 0;

    // The console's bytes as text, prompts taken out with the blanks that
    // erase them.
    const std::string& bytes = pc::machine().console->transcript();
    pc::console::TextFilter filter;
    std::string text;
    filter.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, text);
    int prompts = 0;
    for (size_t at; (at = text.find(kPrompt)) != std::string::npos; ++prompts)
        text.erase(at, std::strlen(kPrompt));

    std::vector<std::string> read = fuzz::dos_lines(fuzz::dos_text(file), kPiece);
    size_t per_page = page <= 2 ? 1 : page - 1u;
    int breaks = page == 0 ? 0 : static_cast<int>(read.size() / per_page);
    FUZZ_CHECK(prompts == breaks + 1, "%d prompts for %zu lines of pages of %d", prompts,
               read.size(), page);
    std::string shown;
    for (const std::string& p : read) shown += p;
    FUZZ_CHECK(visible(text) == visible(shown), "the console did not show the file's text");
    for (int c = 0; c < 31; ++c) {
        pc::console::Cell cell = screen.at(24, c);
        FUZZ_CHECK(
            cell.attr == 0x1F && cell.ch == static_cast<uint8_t>(c < 11 ? "Rowan Pelly"[c] : ' '),
            "the status bar's name field lost column %d", c);
    }
    return 0;
}
