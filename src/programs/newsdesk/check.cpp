// check.cpp - `gazetron --check`: the faults of a door folder that reach a
// caller, one line each with the file and the line, and nothing changed.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "programs/newsdesk/door_folder.h"
#include "programs/newsdesk/news_change.h"
#include "programs/newsdesk/newsdesk.h"

namespace newsdesk {

namespace {

// Reads a door folder, prints a line for each fault or note, and ends in a summary and an exit
// status. check_command enters the folder, parses gazetron.cfg and passes the result to
// check_config, then has check_item find each item's two files and hand their bytes to check_text.
// One Report goes through them by reference and gathers the counts behind the summary and the
// status. The folder must be entered first, since names are looked up in the current directory.
// Widths and lengths are measured on text door_text has converted, look-alikes on the bytes as
// stored.
constexpr size_t kPiece = 180;  // the viewer reads a line in pieces of this many bytes
constexpr int kColumns = 79;    // a line that fills column 80 wraps

const char kUsage[] =
    "Usage: gazetron --check [--dir DIR]\n"
    "\n"
    "Reads gazetron.cfg and every news file of the door folder (the current\n"
    "directory, or DIR) as the door would and names each fault a caller would\n"
    "meet, one line each with the file and the line. Changes nothing.\n"
    "Exit status: 0 nothing wrong, 1 something is, 2 a usage error.\n";

// Text for the sysop's terminal: CP437 bytes as their glyphs, in UTF-8 where
// the locale takes it and as ASCII look-alikes elsewhere; never a control.
std::string shown(const std::string& cp437) {
    // The answer is taken once and kept for the whole run, so the settings and the locale are not
    // asked again for each message.
    static const bool utf8 = terminal_takes_utf8();
    std::string out;
    for (unsigned char c : cp437) {
        if (utf8)
            out += pc::charset::cp437_utf8(c);
        else
            out += pc::charset::cp437_ascii(c);
    }
    return out;
}

// A title or a line of text cut for a message.
std::string quoted(const std::string& cp437, size_t most = 40) {
    // The cut is made on CP437 bytes, before shown() turns them into UTF-8, so it cannot split a
    // glyph that takes several bytes on the terminal.
    if (cp437.size() <= most) return "\"" + shown(cp437) + "\"";
    return "\"" + shown(cp437.substr(0, most)) + "...\"";
}

// The running result of a check. The exit status follows from faults alone, so a finding must go
// through fault() to make the command return 1; note() prints but leaves the counts as they are.
struct Report {
    int faults = 0;
    int files = 0;
    int utf8_files = 0;  // of them, read as UTF-8

    // One fault: "FILE:LINE: text" (no line number when `line` is 0).
    void fault(const std::string& file, size_t line, const std::string& text) {
        faults++;
        say(file, line, text);
    }
    // Something the sysop should know that does not reach a caller wrongly.
    void note(const std::string& file, size_t line, const std::string& text) {
        say(file, line, "note: " + text);
    }
    void say(const std::string& file, size_t line, const std::string& text) {
        std::string where = file + (line > 0 ? ":" + std::to_string(line) : "");
        std::printf("%s: %s\n", where.c_str(), text.c_str());
    }
};

// Columns a line of news takes on the caller's screen: escape sequences take
// none (but a cursor-forward moves on), a tab four, a backspace one back.
int columns(const std::string& line) {
    // The widest point is kept apart from the current column, because a backspace or a form feed
    // moves col back: "abc" and two backspaces end at column 1 but still took 3.
    int col = 0, most = 0;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
            // Skips the parameters up to the final byte, 0x40 to 0x7E. A sequence cut off by the
            // end of the line leaves j at line.size(), which the test below guards against and
            // which ends the loop.
            size_t j = i + 2;
            while (j < line.size() && (line[j] < 0x40 || line[j] > 0x7E)) j++;
            if (j < line.size() && line[j] == 'C') {
                // A missing or zero count moves one column: ESC[10C adds 10, while ESC[C gives
                // atoi an empty text, hence 0, and adds 1.
                int n = std::atoi(line.substr(i + 2, j - i - 2).c_str());
                col += n > 0 ? n : 1;
            }
            // Leaves i on the final byte; the loop's own step then goes past it, so the final
            // letter is not counted as a column.
            i = j;
        } else if (c == '\t') {
            col += 4;
        } else if (c == '\b') {
            // The column stops at 0, as a negative one would hide the width of the characters
            // after it.
            if (col > 0) col--;
        } else if (c == '\r' || c == 0x07) {
            // dropped or never sent
        } else if (c == '\f') {
            col = 0;
        } else {
            col++;
        }
        if (col > most) most = col;
    }
    return most;
}

// A character of a news file for the sysop's terminal: itself where the
// terminal takes UTF-8 and it is no control (a C1 one such as U+009B is a
// CSI to many terminals), else its code point; bytes that are no UTF-8
// (a file forced to be read as UTF-8) as hex. Never a control byte.
std::string shown_char(const std::string& ch) {
    static const bool utf8 = terminal_takes_utf8();
    unsigned char lead = static_cast<unsigned char>(ch[0]);
    // The lead byte's payload bits depend on the length: five for two bytes, four for three, three
    // for four. For E2 82 AC it starts at 2, then becomes 0x82 and 0x20AC as the loop adds six
    // bits a byte.
    uint32_t cp = ch.size() == 2 ? lead & 0x1Fu : ch.size() == 3 ? lead & 0x0Fu : lead & 0x07u;
    // C0 and C1 could only start overlong forms and leads above F4 lie beyond Unicode, so they go
    // out as hex. So does a single byte, which is what a character cut off by the end of the text
    // can come down to.
    bool whole = ch.size() >= 2 && lead >= 0xC2 && lead <= 0xF4;
    for (size_t i = 1; i < ch.size(); i++) {
        unsigned char c = static_cast<unsigned char>(ch[i]);
        whole &= (c & 0xC0) == 0x80;
        cp = cp << 6 | (c & 0x3Fu);
    }
    char buf[16];
    if (!whole) {
        std::string hex;
        for (unsigned char c : ch) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            hex += buf;
        }
        return hex;
    }
    // From 0xA0 on the C1 controls, 0x80 to 0x9F, are passed; those print as a code point such as
    // U+009B even on a UTF-8 terminal.
    if (utf8 && cp >= 0xA0) return ch;
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// What a UTF-8 text becomes: the look-alikes, listed once each.
std::string look_alikes(const std::string& utf8, int& count) {
    // Two tallies run side by side: count takes every occurrence, seen each distinct character
    // once. A character that appears five times adds five to count and one entry to the list.
    std::string list;
    count = 0;
    std::vector<std::string> seen;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The length is taken from the lead byte without checking what follows. At the end of the
        // text substr gives the shorter rest, and i then passes the size and ends the loop.
        size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string ch = utf8.substr(i, n);
        i += n;
        if (n == 1) continue;
        // Each character is converted by itself, so that the result can be tied to it; it may be
        // empty or longer than one byte.
        std::string cp437 = door_text(ch, true);
        // The page's own glyph comes back as the same character.
        if (cp437.size() == 1 && pc::charset::cp437_utf8(static_cast<uint8_t>(cp437[0])) == ch)
            continue;
        count++;
        bool known = false;
        for (const std::string& s : seen) known |= s == ch;
        if (known) continue;
        seen.push_back(ch);
        // The list stops at six entries but seen goes on growing, which is how the code after the
        // loop knows to add the dots.
        if (seen.size() <= 6)
            list += std::string(list.empty() ? "" : ", ") + shown_char(ch) + " as " +
                    (cp437.empty() ? "nothing" : quoted(cp437));
    }
    if (seen.size() > 6) list += ", ...";
    return list;
}

// A SAUCE record: the last 128 bytes of an art file, "SAUCE00", then title
// (35 bytes), author (20), group (20) and the rest.
bool sauce_at(const std::string& bytes, size_t at) {
    // The size test must come first: compare throws when its start lies beyond the end of the
    // string.
    return bytes.size() >= at + 128 && bytes.compare(at, 7, "SAUCE00") == 0;
}
std::string sauce_field(const std::string& bytes, size_t at, size_t off, size_t len) {
    // The offset counts from the start of the record: 5 bytes of "SAUCE" and 2 of version put the
    // title at 7, and its 35 bytes put the author at 42. Callers must have found the record with
    // sauce_at first, or substr could throw.
    std::string f = bytes.substr(at + off, len);
    while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.pop_back();
    return f;
}

// Checks one news file in three passes: its character set, then each line of the text a caller
// gets, then what lies at or behind the end of that text. The line pass uses converted text, the
// last one the stored bytes, since door_text has dropped the Ctrl-Z and the tail.
void check_text(Report& r, const std::string& name, const std::string& bytes) {
    bool utf8 = read_as_utf8(bytes);
    r.utf8_files += utf8;
    size_t z = bytes.find('\x1a');
    size_t sauce = bytes.size() >= 128 ? bytes.size() - 128 : std::string::npos;
    // The npos test is needed because npos + 128 wraps round to 127: a file of 127 bytes would
    // pass the size test in sauce_at and compare would throw.
    bool has_sauce = sauce != std::string::npos && sauce_at(bytes, sauce);
    // A SAUCE record the text runs into is its own fault, below.
    std::string text =
        door_text(z == std::string::npos && has_sauce ? bytes.substr(0, sauce) : bytes, utf8);
    if (utf8) {
        int count = 0;
        // The search for a question mark look-alike below reads this list, so it depends on the
        // wording look_alikes builds and sees no more than the first six entries.
        std::string list = look_alikes(bytes.substr(0, bytes.find('\x1a')), count);
        if (count == 0)
            r.note(name, 0, "UTF-8, read as CP437: every character is one CP437 has");
        else
            r.fault(name, 0,
                    "UTF-8, read as CP437: " + std::to_string(count) +
                        " characters CP437 lacks reach every caller as look-alikes (" + list + ")" +
                        // Characters with no look-alike: most likely CP437
                        // art whose bytes happen to be valid UTF-8.
                        (list.find(" as \"?\"") != std::string::npos
                             ? "; if it was drawn in CP437, GAZETRON_NEWS_CHARSET=cp437 shows it "
                               "as drawn"
                             : ""));
    }
    size_t line = 1;
    // A text that is empty or ends in a line feed gets a last pass with at equal to the size;
    // substr allows that and gives an empty line, which raises no fault.
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // The line feed takes room in the viewer's piece too, so 179 characters with their line
        // end just fill one of 180.
        size_t size = l.size() + (nl != std::string::npos ? 1 : 0);
        if (size > kPiece) {
            // Rounds up: 181 bytes give (181 + 179) / 180 = 2 pieces, 360 bytes still 2, 361 bytes
            // 3.
            size_t pieces = (size + kPiece - 1) / kPiece;
            r.fault(name, line,
                    std::to_string(size) + " bytes with its line end: the viewer shows it in " +
                        std::to_string(pieces) + " pieces, each counted as a line of the page");
        }
        // After the conversion each glyph is one byte, which is why columns() can count bytes.
        int cols = columns(l);
        if (cols > kColumns)
            r.fault(name, line,
                    std::to_string(cols) +
                        " columns wide: it wraps on an 80-column screen and pushes the top of "
                        "the page out of sight (keep lines to 79)");
        if (nl == std::string::npos) break;
        at = nl + 1;
        line++;
    }

    if (z != std::string::npos) {
        size_t zline = 1;
        // Counted in the stored bytes up to the Ctrl-Z, so the line is the one an editor shows for
        // it.
        for (size_t i = 0; i < z; i++) zline += bytes[i] == '\n';
        std::string rest = bytes.substr(z + 1);
        // A SAUCE comment block stands before the record and opens with "COMNT". The search goes
        // backwards from the record, and a match before the Ctrl-Z is text of the item, not a
        // block.
        size_t comment = has_sauce ? bytes.rfind("COMNT", sauce) : std::string::npos;
        size_t rest_end = has_sauce
                              ? (comment != std::string::npos && comment > z ? comment : sauce)
                              : bytes.size();
        // Ctrl-Zs, line ends, blanks and zero bytes after the Ctrl-Z are padding and lose the
        // caller nothing. With the Ctrl-Z at offset 100 and rest_end at 151, any other byte among
        // the 50 between makes it a fault.
        bool only_blank = true;
        for (size_t i = z + 1; i < rest_end; i++)
            only_blank &= bytes[i] == '\x1a' || bytes[i] == '\r' || bytes[i] == '\n' ||
                          bytes[i] == ' ' || bytes[i] == '\0';
        if (!only_blank)
            r.fault(name, zline,
                    "a Ctrl-Z ends the text here: the " + std::to_string(rest_end - z - 1) +
                        " bytes after it never reach the caller");
        else if (has_sauce)
            r.note(name, zline,
                   "a Ctrl-Z ends the text; the SAUCE record after it (" +
                       quoted(sauce_field(bytes, sauce, 7, 35)) + " by " +
                       quoted(sauce_field(bytes, sauce, 42, 20)) + ") is not shown");
    } else if (has_sauce) {
        size_t sline = 1;
        for (size_t i = 0; i < sauce; i++) sline += bytes[i] == '\n';
        r.fault(name, sline,
                "a SAUCE record with no Ctrl-Z before it: callers get it as a line of junk "
                "at the end of the item (" +
                    quoted(bytes.substr(sauce, 40)) + ")");
    }
}

// The item's files: which exist, which a caller in each mode gets.
void check_item(Report& r, const Config& c, size_t i) {
    const Item& item = c.items[i];
    size_t line = item.title_line >= 0 ? static_cast<size_t>(item.title_line) + 1 : 1;
    std::string ans = item_file(item.number, true), asc = item_file(item.number, false);
    // exists() goes through find_name, so a file stored in another case, as in NWSFILE1.ANS,
    // counts as present.
    bool has_ans = exists(ans), has_asc = exists(asc);
    if (!has_ans && !has_asc)
        r.fault(kConfig, line,
                "item " + std::to_string(item.number) + " has neither " + ans + " nor " + asc +
                    ": callers see nothing of it, and it counts as read");
    else if (!has_asc)
        r.fault(kConfig, line,
                "item " + std::to_string(item.number) + " has " + ans + " only: callers " +
                    "without ANSI graphics see nothing of it (an " + asc + " serves both)");
    for (const std::string& name : {ans, asc}) {
        // A missing file has been dealt with above; an .ASC without an .ANS is no fault, as it
        // serves both kinds of caller.
        if (!exists(name)) continue;
        // Messages carry the name as the folder has it, not the one built from the item number.
        std::string found = find_name(name), error;
        auto bytes = read_file(found, error);
        r.files++;
        if (!bytes) {
            r.fault(found, 0, "cannot be read (" + error + "): callers see nothing of it");
            continue;
        }
        check_text(r, found, *bytes);
    }
}

// Follows the order of the file: the count, the flag, then each title and pause, and last whether
// the count agrees with the lines there are. It relies on parse_config having made an Item for
// each place the count asks for, with -1 for lines the file lacks.
void check_config(Report& r, const Config& c) {
    // Must return here, since the checks below read lines[0].
    if (c.lines.empty()) {
        r.fault(kConfig, 1, "the file is empty: the menu has no items and the door ends at once");
        return;
    }
    bool clean = false;
    // Called for clean alone; the number itself is already in c.count.
    door_number(c.lines[0].text, &clean);
    if (!clean)
        r.fault(kConfig, 1,
                "the count " + quoted(c.lines[0].text) + " is not a number: the door reads " +
                    std::to_string(c.count));
    if (c.count > kMaxItems)
        r.fault(kConfig, 1,
                "a count of " + std::to_string(c.count) +
                    ": callers pick an item with one digit key, so the door shows items 1 to 9 "
                    "only");
    else if (c.count < 0)
        r.fault(kConfig, 1, "a negative count: the menu has no items");

    if (c.lines.size() < 2) {
        r.fault(kConfig, 2, "no flag line: no flag is cleared when a caller has read everything");
    } else {
        const std::string& f = c.lines[1].text;
        // A small letter passes as its capital, so "b3" is read as B and 3. The test for an empty
        // line also keeps substr(1) from throwing.
        int letter = f.empty() ? 0 : std::toupper(static_cast<unsigned char>(f[0]));
        long number = f.empty() ? 0 : door_number(f.substr(1));
        // The number is read whole, not as one digit: "A12" gives 12 and is a fault, "D8" is the
        // last flag that passes.
        if (letter < 'A' || letter > 'D' || number < 1 || number > 8)
            r.fault(kConfig, 2,
                    "the flag " + quoted(f) +
                        " names no flag the door can clear (A1 to D8, the set letter and the "
                        "flag number): callers who read everything get no flag cleared");
    }

    size_t present = 0;
    for (size_t i = 0; i < c.items.size(); i++) {
        const Item& item = c.items[i];
        std::string it = "item " + std::to_string(item.number);
        if (item.title_line < 0) continue;
        // Counts the items that have both lines; it is held against the count after the loop.
        if (item.pause_line >= 0) present++;
        size_t tl = static_cast<size_t>(item.title_line) + 1;
        const std::string& title = c.lines[tl - 1].text;
        if (title.find_first_not_of(" \t") == std::string::npos)
            r.fault(kConfig, tl,
                    it + " has an empty title: the menu shows \"[" + std::to_string(item.number) +
                        "] \" alone");
        // Measured on the whole line, as c.title() already cuts to kMaxLine.
        if (title.size() > kMaxLine)
            r.fault(kConfig, tl,
                    it + "'s title is " + std::to_string(title.size()) +
                        " characters: the door keeps the first " + std::to_string(kMaxLine));
        if (c.utf8) {
            int count = 0;
            // Takes the raw line because text is CP437 by now and no longer shows which characters
            // were replaced. The line end in raw is ASCII and is skipped.
            std::string list = look_alikes(c.lines[tl - 1].raw, count);
            if (count > 0)
                r.fault(kConfig, tl,
                        it + "'s title is UTF-8: callers see " + quoted(c.title(i), 78) + " (" +
                            list + ")");
        }
        // A missing pause gets no message of its own: the item is left out of present, and the
        // comparison below reports it.
        if (item.pause_line < 0) continue;
        size_t pl = static_cast<size_t>(item.pause_line) + 1;
        bool number = false;
        long pause = door_number(c.lines[pl - 1].text, &number);
        if (!number)
            r.fault(kConfig, pl,
                    it + "'s pause " + quoted(c.lines[pl - 1].text) +
                        " is not a number of seconds: the door waits " +
                        std::to_string(pause > 0 ? pause : 0));
        else if (pause < 0)
            r.fault(
                kConfig, pl,
                it + "'s pause " + std::to_string(pause) + " is negative: the door waits no time");
    }
    // A count above 9 is held to 9, as that fault is already out. A negative count stays negative
    // and fails the test for more than 0 below.
    long wanted = c.count > kMaxItems ? kMaxItems : c.count;
    // With a count of 5 and a file of 8 lines, the 6 lines after the flag make 3 items, so the
    // message says 5 against 3.
    if (wanted > 0 && static_cast<long>(present) < wanted)
        r.fault(kConfig, 1,
                "the count says " + std::to_string(wanted) +
                    " items but the file has title and pause lines for " + std::to_string(present) +
                    ": the rest show an empty title in the menu, and callers must still pick them");
    // Lines after the last item that read as a further item.
    size_t next = 2 + 2 * static_cast<size_t>(wanted > 0 ? wanted : 0);
    // With a count of 3 the items take indexes 2 to 7, so next is 8 and a further pause would be
    // at 9. Both lines must exist, and a menu of 9 has no room for another.
    if (c.count >= 0 && c.count < kMaxItems && next + 1 < c.lines.size()) {
        bool number = false;
        door_number(c.lines[next + 1].text, &number);
        // The number in the second line is what tells a forgotten item from notes kept at the end
        // of the file.
        if (number && !c.lines[next].text.empty())
            r.fault(kConfig, next + 1,
                    "this looks like the title and pause of a further item, " +
                        quoted(c.lines[next].text) + ", but the count of " +
                        std::to_string(c.count) + " leaves it out of the menu");
    }
}

}  // namespace

// Runs the whole check and returns the exit status. Arguments are read from argv[2] on, and a
// usage error or a folder that cannot be entered ends with 2 before anything is checked.
int check_command(int argc, char** argv) {
    const char* dir = nullptr;
    for (int i = 2; i < argc; i++) {
        // A --dir with nothing after it fails this test and falls through to the unexpected
        // argument below. Given twice, the last one counts.
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "gazetron --check: unexpected '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (dir != nullptr && chdir(dir) != 0) {
        std::fprintf(stderr, "gazetron --check: cannot enter %s: %s\n", dir, std::strerror(errno));
        return 2;
    }
    Report r;
    std::string error;
    // The change is reported, not finished, as a check must leave the folder alone; the rest of
    // the check then runs on the files as they are.
    if (change_pending())
        r.fault(kStaging, 0,
                "a gazetron --news command was stopped in the middle of a change: the next "
                "--news command or door run finishes it (or drops it, if it was not committed)");
    std::string cfg = find_name(kConfig);
    auto bytes = read_file(cfg, error);
    // Without a configuration there are no items to look at, but the summary still prints and the
    // fault makes the status 1.
    if (!bytes) {
        r.fault(kConfig, 0,
                "cannot be read (" + error +
                    "): the door says \"Unable to open "
                    "gazetron.cfg\" and ends");
    } else {
        Config c = parse_config(*bytes);
        if (c.utf8) {
            // When some characters have no place in CP437 nothing is said here: check_config
            // reports them at the title they stand in.
            int count = 0;
            look_alikes(c.bytes(), count);
            if (count == 0)
                r.note(kConfig, 0, "UTF-8, read as CP437: every character is one CP437 has");
        }
        check_config(r, c);
        for (size_t i = 0; i < c.items.size(); i++) check_item(r, c, i);
    }
    // Which files are read as which, in a word.
    std::string charsets = " (" + std::to_string(r.files - r.utf8_files) + " read as CP437, " +
                           std::to_string(r.utf8_files) + " as UTF-8)";
    if (r.faults == 0)
        std::printf("No faults in gazetron.cfg and %d news files%s.\n", r.files, charsets.c_str());
    else
        std::printf("%d fault%s in gazetron.cfg and %d news files%s.\n", r.faults,
                    r.faults == 1 ? "" : "s", r.files, charsets.c_str());
    std::fflush(stdout);
    // Notes do not count, so a folder that gave nothing but notes still returns 0.
    return r.faults == 0 ? 0 : 1;
}

}  // namespace newsdesk
