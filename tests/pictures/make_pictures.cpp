// make_pictures - the README's pictures, from the door's own screens.
//
// Runs the real door on the simulated PC with the example node (as the
// scenario tests do) and writes what the screens held as ANSI files, CP437
// text with colour sequences, 80 columns by 25 rows: the caller's screen
// (the caller's bytes through the door's own ANSI driver) and the sysop's
// console (the screen model itself, status bar included). scripts/pictures
// renders them with ansilove.
//
// Usage: make_pictures EXAMPLES_DIR OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "../scenario/fixtures.h"
#include "../scenario/harness.h"
#include "platform/console/ansisys.h"
#include "platform/console/screen.h"

namespace fs = std::filesystem;
using namespace scenario;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The example node, with a remote drop file so that the caller's side
// exists, and a local keyboard script.
Scenario example(const fs::path& dir) {
    Scenario s;
    s.args = {"node1\\"};
    for (const char* name : {"gazetron.cfg", "nwsfile1.ANS", "nwsfile2.ANS", "nwsfile3.ANS"})
        s.files[name] = slurp(dir / name);
    s.files["node1/DORINFO1.DEF"] = drop_file(true, true, 45);
    s.files["node1/EXITINFO.BBS"] = slurp(dir / "node1" / "EXITINFO.BBS");
    s.start = {21, 14, 30, 0};
    // The sysop's hang-up ends each picture's run; a modem that kept the
    // line lets the last screen reach the caller.
    s.caller.hangup_drops_carrier = false;
    return s;
}

// ANSI colour number of a PC colour (the PC has blue and red swapped).
int ansi_colour(int pc) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// Rows of CP437 cells with their attributes as an ANSI file.
std::string dump(const std::vector<std::string>& text, const std::vector<std::string>& attrs) {
    std::string out = "\x1b[0m";
    int last = -1;
    for (size_t r = 0; r < text.size(); r++) {
        for (size_t c = 0; c < text[r].size(); c++) {
            int a = static_cast<unsigned char>(attrs[r][c]);
            if (a != last) {
                out += "\x1b[0;" + std::string((a & 0x08) ? "1;" : "") +
                       std::string((a & 0x80) ? "5;" : "") + std::to_string(30 + ansi_colour(a)) +
                       ";" + std::to_string(40 + ansi_colour(a >> 4)) + "m";
                last = a;
            }
            char ch = text[r][c];
            out += ch == 0 ? ' ' : ch;
        }
        // Every row is a full 80 columns, so the next one starts on a new
        // line by itself.
    }
    return out + "\x1b[0m";
}

// The caller's screen: what the caller was sent, through an ANSI driver.
std::string caller_view(const Result& r) {
    pc::console::Screen screen;
    pc::console::AnsiSys ansi(screen);
    ansi.write({reinterpret_cast<const uint8_t*>(r.caller.data()), r.caller.size()});
    std::vector<std::string> text, attrs;
    for (int row = 0; row < pc::console::kRows; row++) {
        std::string t, a;
        for (int col = 0; col < pc::console::kCols; col++) {
            t += static_cast<char>(screen.at(row, col).ch);
            a += static_cast<char>(screen.at(row, col).attr);
        }
        text.push_back(t);
        attrs.push_back(a);
    }
    return dump(text, attrs);
}

void write(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
    std::cout << p.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_pictures EXAMPLES_DIR OUT_DIR\n";
        return 2;
    }
    fs::path dir = argv[1], out = argv[2];
    fs::create_directories(out);
    const char kSelect[] = "Please select desired news item!";
    const char kHit[] = "Hit [Enter] to continue";

    // The menu after the first item was read; the sysop hangs up there.
    Scenario s = example(dir);
    s.keys = {keys_after(kSelect, {ascii('2')}), keys_after(kHit, {13}),
              keys_after(kSelect, {extended(kAltH)}, 2)};
    Result r = run(s);
    if (r.screen.size() != 25) return 1;
    write(out / "caller-menu.ans", caller_view(r));

    // A page of news at its prompt.
    s = example(dir);
    s.keys = {keys_after(kSelect, {ascii('1')}), keys_after(kHit, {extended(kAltH)})};
    r = run(s);
    write(out / "caller-page.ans", caller_view(r));

    // The sysop's console in a chat, status bar and all.
    s = example(dir);
    s.keys = {keys_after(kSelect, {extended(kAltC)})};
    s.caller.events = {caller_types("Hi! Is the meeting still on Friday?\r", "Chat mode engaged")};
    const std::string reply = "Yes, 7:30 at the Old Boathouse. Bring disks!\r";
    std::vector<pc::Key> keys;
    for (char c : reply) keys.push_back(ascii(c));
    s.keys.push_back(keys_after("Friday?\n\r\n\r", keys));
    s.keys.push_back(keys_after("disks!", {extended(kAltH)}));
    r = run(s);
    write(out / "sysop-chat.ans", dump(r.screen, r.attrs));
    return 0;
}
